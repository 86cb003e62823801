// QPARTITION on recorders: reserves the next track of a write-once disc with its size, so
// that the disc's layout is fixed before the data comes.
#include "media/media_commands.h"
#include "media/media_open.h"

QRESULT CdbReserveTrackCommand(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  // A rewritable disc is written in place; a track on it is never reserved.
  if (m.Rewritable || (m.Flags & CDB_MEDIA_RANDOM_WRITABLE)) return QResult(Q_BAD_REQUEST, 1, CDB_DETAIL_RESERVE_TRACK);
  const ULONG size = Req->Block;
  if (size == 0) return Q_SUCCESS;
  // Class 4 recorders know no RESERVE TRACK: their track is laid out by the vendor steps of
  // the first write, or of the session close when nothing is written.
  constexpr UCHAR kVendorClass4 = 4;
  if (s.RecorderClass == kVendorClass4) {
    Client->Context.Media.TrackReserved = TRUE;
    return Q_SUCCESS;
  }
  QRESULT r = CdbWriteParameters(Client, FALSE, (UCHAR)Req->PartitionSize);
  if (r != Q_SUCCESS) return r;
  if ((r = CdbReserveTrack(&s, size)) != Q_SUCCESS) return r;
  return CdbProbeLayoutAgain(Client);
}
