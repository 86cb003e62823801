// QREADPOS: the block the client's next write or read goes to.
#include "media/media_commands.h"

// Right after a packet the position stands at its run-out: the next write goes to the next
// writable address. A medium without run-out blocks has no such gap, and a position one ECC
// block before its next writable address (a session's start) is told as it is.
QRESULT CdbRecorderPosition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  const CdbMediaState& m = Client->Context.Media;
  const ULONG runOut = CdbRunOutBlocks(m);
  Req->Block = runOut && m.NextWritable >= runOut && m.Position == m.NextWritable - runOut ? m.NextWritable : m.Position;
  return Q_SUCCESS;
}

QRESULT CdbCurrentPosition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  Req->Block = Client->Context.Media.Position;
  return Q_SUCCESS;
}
