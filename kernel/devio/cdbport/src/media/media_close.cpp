// QCLOSEMEDIA for recorders, CD-ROM and optical drives: the session a rewritable or packet
// medium still has open is closed, the drive's defect reporting is switched back off, the
// medium is released (the persistent lock too) and, when asked, ejected.
#include "requests/handler_routes.h"
#include "media/media_open.h"
#include "sip/sip_table.h"

namespace {

constexpr ULONG kDiscClosed = 2;
constexpr UCHAR kCommandSetClass4 = 4;

// The session is closed when the medium is one the engine wrote in packets and the disc is
// still open, or whenever the medium leaves the drive. A medium opened with option 0x8000 is
// closed only when it leaves.
BOOLEAN SessionToClose(const CdbMediaState& M, BOOLEAN Ejecting) {
  // The disc in the drive now is not the one written: closing its session would alter it.
  if (M.Swapped) return FALSE;
  if (!(M.Flags & (CDB_MEDIA_RESTRICTED_OVERWRITE | CDB_MEDIA_INCREMENTAL))) return FALSE;
  if (Ejecting) return TRUE;
  return !(M.Flags & CDB_MEDIA_OPTION_8000) && M.DiscState != kDiscClosed;
}

BOOLEAN HoldsMedia(UCHAR WorkingClass) {
  return WorkingClass == DEVCLASS_WORM || WorkingClass == DEVCLASS_CDROM || WorkingClass == DEVCLASS_RWOPTICAL;
}

QRESULT Release(CdbCommandState& S) {
  QRESULT r = CdbPreventAllow(&S, TRUE, FALSE);
  QRESULT plain = CdbPreventAllow(&S, FALSE, FALSE);
  return r != Q_SUCCESS ? r : plain;
}

}  // namespace

// Every step runs even when an earlier one failed, so that a medium is never left locked in
// the drive; the first failure is the result.
QRESULT CdbCloseMedia(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const BOOLEAN ejecting = (Req->Options & EJECT_MEDIA) != 0;
  QRESULT result = Q_SUCCESS;
  auto keep = [&result](QRESULT r) {
    if (result == Q_SUCCESS && r != Q_SUCCESS) result = r;
  };

  CdbFreeSipList(&m);
  if (SessionToClose(m, ejecting)) keep(CdbSteps.OpticalClose(Client, TRUE));
  if (m.Flags & CDB_MEDIA_DEFECT_REPORTING) keep(CdbReportRecoveredErrors(&s, FALSE));

  m.Flags = 0;
  m.WriteOpen = FALSE;
  // Nothing of the medium's writing outlives it: no reserved track, no pacing.
  m.TrackReserved = FALSE;
  m.Paced = FALSE;
  m.ChunkBlocks = 0;
  if (s.DeviceClass != Client->Config.DeviceClass) {
    s.DeviceClass = Client->Config.DeviceClass;
    s.RecorderClass = 0;
  }
  if (HoldsMedia(s.DeviceClass)) keep(Release(s));

  if (ejecting) {
    const BOOLEAN immediate = (Req->Options & ASYNC_CLOSEMEDIA) != 0;
    QRESULT r = CdbStartStopUnit(&s, immediate, TRUE, FALSE);
    if (r != Q_SUCCESS) {
      // Something locked the medium in again meanwhile: release it and try once more.
      Release(s);
      r = CdbStartStopUnit(&s, immediate, TRUE, FALSE);
    }
    keep(r);
  } else if (s.RecorderClass == kCommandSetClass4) {
    keep(CdbVendorE4(&s));
  }
  return result;
}
