// QCLOSEMEDIA of tapes: back to the first partition, let the cartridge go, then rewind (or
// unload on drives that close that way) and eject when asked.
#include "cdb/quirks.h"
#include "tape/tape_engine.h"

QRESULT CdbTapeClose(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Cmd(Client);
  const DRIVER_CONFIG& cfg = Client->Config;
  const BOOLEAN async = (Req->Options & ASYNC_CLOSEMEDIA) != 0;
  const BOOLEAN grid = GridDrive(Client);
  CdbTestUnitReady(&s);  // clears a pending unit attention
  if (Tape(Client).CurrentPartition != 0) CdbTapeSelect(Client, 0);
  CdbPreventAllow(&s, FALSE, FALSE);
  if (CdbViperModel(cfg.Vendor, cfg.Product)) return CdbLoadUnload(&s, async, FALSE, FALSE);
  QRESULT r;
  if (!async) {
    r = CdbRewind(&s, grid);
    if (Succeeded(r) && grid) r = CdbWaitReady(&s, 0, 0);
  } else {
    r = CdbRewind(&s, !(s.Quirks & CDB_QUIRK_NO_IMMEDIATE_CLOSE));
  }
  r = CdbTapeMapResult(Client, Req, r);
  const ULONG detail = s.ExtendedDetail;
  CdbPreventAllow(&s, FALSE, FALSE);
  if (Req->Options & EJECT_MEDIA) {
    const QRESULT ejected = CdbLoadUnload(&s, grid, FALSE, FALSE);
    if (Succeeded(r)) return ejected;
    s.ExtendedDetail = detail;  // the close failure is the answer, with its own detail
  }
  return r;
}
