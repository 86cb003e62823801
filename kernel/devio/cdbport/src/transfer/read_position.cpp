// QREADPOS: the block the client's next write or read goes to.
#include "media/media_commands.h"

namespace {
// Blocks between a recorder's last write and where the next one may go (its run-out).
constexpr ULONG kCdRunOut = 7, kDvdRunOut = 16;
}  // namespace

// Right after a packet the position stands at its run-out: the next write goes to the next
// writable address.
QRESULT CdbRecorderPosition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  const CdbMediaState& m = Client->Context.Media;
  const ULONG runOut = (m.Flags & CDB_MEDIA_DVD) ? kDvdRunOut : kCdRunOut;
  Req->Block = m.NextWritable >= runOut && m.Position == m.NextWritable - runOut ? m.NextWritable : m.Position;
  return Q_SUCCESS;
}

QRESULT CdbCurrentPosition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  Req->Block = Client->Context.Media.Position;
  return Q_SUCCESS;
}
