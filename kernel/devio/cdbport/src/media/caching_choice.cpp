// QSELPARTITION: switches the drive's caching choice of page 3 on or off, for media written
// in packets.
#include "media/media_commands.h"

QRESULT CdbCachingChoice(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Client->Context.Command;
  if (!(Client->Context.Media.Flags & CDB_MEDIA_INCREMENTAL)) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_CACHING_PAGE);
  constexpr UCHAR kPage = 0x03;
  constexpr ULONG kChoiceAt = 8 + 3;
  UCHAR page[8 + 0x10 + 2];
  ULONG got = 0;
  QRESULT r = CdbModeSense10(&s, kPage, page, sizeof(page), &got);
  if (r != Q_SUCCESS) return r;
  // Only a page that came back whole is written back.
  if (got <= kChoiceAt || got < 8 + 2u + page[9]) return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_CACHING_PAGE);
  page[kChoiceAt] = Req->Block ? 1 : 0;
  return CdbModeSelect10(&s, page + 8, got - 8);
}
