// QPREVENT: locks the medium in the drive (persistently, so that the eject button and other
// programs leave it there) or releases it.
#include "media/media_commands.h"

QRESULT CdbPreventCommand(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Client->Context.Command;
  const BOOLEAN prevent = Req->Block != 0;
  // The persistent lock first; an allow that left it would keep the medium locked in.
  QRESULT r = CdbPreventAllow(&s, TRUE, prevent);
  if (r != Q_SUCCESS) return r;
  Client->Context.Media.Prevented = prevent;
  // The plain lock too, for drives that keep the two apart.
  return CdbPreventAllow(&s, FALSE, prevent);
}
