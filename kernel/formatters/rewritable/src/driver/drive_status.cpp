// The drive slots that report on the volume or pass a request down: status, progress, abort
// and the utility operations.
#include <fscore/operation.h>
#include <fscore/status.h>
#include <runtime/thread.h>

#include "driver/drive_slots.h"
#include "driver/formatter.h"

namespace udfm {

namespace {

constexpr ULONG kStatusWhileMounted = S2_RECOGNIZED | S2_LABELVALID | S2_KNOWNCAPACITY | S2_ATTACHED;
// A session close reports this many seconds as its estimate.
constexpr ULONG kSessionCloseSeconds = 300;
constexpr ULONG kPhaseFormat = 1, kPhaseSessionClose = 15;
// Utility operations this formatter refuses on a mounted volume.
constexpr ULONG kRefusedUtility = 7;
enum { WORD_ELAPSED = 0, WORD_ESTIMATE = 1, WORD_TOTAL = 2, WORD_REMAINING = 3 };

// The drive's status slot as it was before this formatter: the saved one once the mounted
// slots are installed, the current one before that.
ULONGLONG LowerStatus(UdfVolume* Volume, ULONG* Status2) {
  auto saved = UDF_SAVED(Volume, GetDriveStatus);
  auto current = Volume->Drive->GetDriveStatus;
  auto lower = saved ? saved : (current != UdfGetDriveStatus ? current : nullptr);
  ULONG status2 = 0;
  ULONGLONG status1 = lower ? lower(Volume->Drive, &status2) : 0;
  *Status2 = status2;
  return status1;
}

ULONG NowTick() {
  ULONG now = ULONG(GetTimer());
  return now ? now : 1;  // 0 means the clock has not started
}

}  // namespace

ULONGLONG UdfGetDriveStatus(DRIVE Drive, ULONG* Status2) {
  UdfVolume* volume = VolumeOf(Drive);
  ULONG status2 = 0;
  if (!volume) {
    if (Status2) *Status2 = 0;
    return 0;
  }
  ULONGLONG status1 = LowerStatus(volume, &status2);
  status2 |= kStatusWhileMounted;
  if (volume->HasFlushWork()) status2 |= S2_FLUSHNEEDED;
  if (volume->IntegrityType == INTEGRITY_OPEN || (status2 & S2_BACKGROUNDFORMATTING) || volume->FastFormatChanged)
    status2 |= S2_REWINDNEEDED;
  if (!volume->WritableQuietly(0)) status2 |= S2_READONLY;
  if (Status2) *Status2 = status2;
  return status1;
}

BOOLEAN UdfGetDriveProgress(DRIVE Drive, DriveProgress* Out) {
  UdfVolume* volume = VolumeOf(Drive);
  if (!volume || !Out) return FALSE;
  auto lower = UDF_SAVED(volume, GetDriveProgress);
  ULONG* words = Out->Words;
  // The clock starts with the first estimate: until then no time has passed.
  ULONG elapsed = 0;
  if (volume->ProgressStartTick)
    elapsed = ULONG((ULONGLONG(ULONG(NowTick() - volume->ProgressStartTick)) + 999) / 1000);
  ULONGLONG total = volume->ProgressTotal;
  BOOLEAN answer = FALSE;
  switch (volume->ProgressMode) {
    case PROGRESS_FORMAT:
      answer = lower ? lower(Drive, Out) : FALSE;
      words[WORD_ELAPSED] = elapsed;
      if (words[WORD_ESTIMATE] && !volume->ProgressStartTick) {
        words[WORD_ELAPSED] = 0;
        words[WORD_TOTAL] = words[WORD_REMAINING] = ULONG(total);
        volume->ProgressDone = 0;
        volume->ProgressPhase = kPhaseFormat;
        volume->ProgressStartTick = NowTick();
        volume->ProgressEstimate = words[WORD_ESTIMATE];
      }
      if (volume->ProgressEstimate) {
        ULONGLONG done = total * words[WORD_ELAPSED] / volume->ProgressEstimate;
        if (done > total) done = total;
        volume->ProgressDone = ULONG(done);
        words[WORD_REMAINING] = ULONG(total - done);
      }
      return answer;
    case PROGRESS_SESSION_CLOSE:
      answer = lower ? lower(Drive, Out) : FALSE;
      if (!volume->ProgressStartTick) {
        words[WORD_ELAPSED] = 0;
        words[WORD_REMAINING] = volume->ProgressDone < total ? ULONG(total - volume->ProgressDone) : 0;
        words[WORD_TOTAL] = ULONG(total);
        volume->ProgressStartTick = NowTick();
        volume->ProgressPhase = kPhaseSessionClose;
        words[WORD_ESTIMATE] = kSessionCloseSeconds;
      } else {
        words[WORD_ELAPSED] = elapsed;
        words[WORD_ESTIMATE] = elapsed < kSessionCloseSeconds ? kSessionCloseSeconds - elapsed : 0;
      }
      return answer;
    default:
      return lower ? lower(Drive, Out) : FALSE;
  }
}

BOOLEAN UdfAbort(DRIVE Drive) {
  UdfVolume* volume = VolumeOf(Drive);
  if (!volume) return TRUE;
  volume->AbortFlag = 1;
  if (auto lower = UDF_SAVED(volume, Abort)) lower(Drive);
  return TRUE;
}

BOOLEAN UdfUtility(DRIVE Drive, ULONG OperationType, ULONG Flags, const CHAR* Text) {
  if (OperationType == kRefusedUtility) return FALSE;
  UdfVolume* volume = VolumeOf(Drive);
  auto lower = volume ? UDF_SAVED(volume, Utility) : nullptr;
  return lower ? lower(Drive, OperationType, Flags, Text) : FALSE;
}

}  // namespace udfm
