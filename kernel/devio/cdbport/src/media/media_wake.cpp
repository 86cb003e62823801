// The first stage of a media open: wake the drive, read what it can do, and note whether
// another program holds the medium in.
#include "media/media_open.h"

namespace {

constexpr int kWakePasses = 2;
constexpr UCHAR kCapabilitiesPage = 0x2A;
constexpr UCHAR kOperationalChangeMask = 0x02;

}  // namespace

QRESULT CdbWakeDrive(CdbCommandState* State, BOOLEAN NoAutoStart, UCHAR* StartState) {
  QRESULT result = 0;
  *StartState = CDB_START_FOUND_READY;
  for (int pass = 0; pass < kWakePasses; ++pass) {
    result = CdbTestUnitReady(State);
    if (QCode(result) == Q_NOT_READY) {
      USHORT started = CdbStartStopUnit(State, FALSE, FALSE, TRUE);
      if (started != 0) return started;
      *StartState = CDB_START_STARTED;
      continue;
    }
    if (QCode(result) != Q_NO_MEDIA) return result;
    result = CdbTestUnitReady(State);
    if (QCode(result) != Q_NO_MEDIA) return result;
    if (NoAutoStart) return QResult(Q_NO_MEDIA, 2, CDB_DETAIL_MEDIA_OPEN);
    // Closes the tray; the next pass sees whether a disc came in with it.
    USHORT loaded = CdbStartStopUnit(State, FALSE, TRUE, TRUE);
    if (loaded != 0 && QCode(loaded) != Q_NO_MEDIA) return loaded;
    *StartState = CDB_START_LOADED;
  }
  // Whatever the last start or load did, the drive's answer now is the result.
  return CdbTestUnitReady(State);
}

QRESULT CdbReadCapabilities(CdbCommandState* State, CdbMediaState* Media, UCHAR* Page, ULONG PageSize, ULONG* Got,
                            BOOLEAN* MmcLess) {
  *MmcLess = FALSE;
  QRESULT result = CdbModeSense10(State, kCapabilitiesPage, Page, PageSize, Got);
  if (QCode(result) == Q_INVALID_COMMAND) {
    *MmcLess = TRUE;
    *Got = 0;
    return 0;
  }
  if (result != 0) return result;
  if (!Media->PreventedByOther && QCode(CdbGetEventStatus(State, kOperationalChangeMask)) == Q_REMOVE_MEDIA)
    Media->PreventedByOther = TRUE;
  return 0;
}
