#include "driver/drive_progress.h"

namespace udfa {

namespace {

// A session close is estimated at this many seconds until enough units are done to measure a
// rate, and never above it.
constexpr ULONG kCloseEstimateSeconds = 400;
constexpr ULONG kCloseFirstMinimum = 15;
constexpr ULONG kUnitsBeforeRate = 32;
constexpr ULONG kCreationPlannedSeconds = 10;

// Ticks are milliseconds; 0 marks a phase whose clock has not started.
ULONG StartingTick(ULONG Now) { return Now ? Now : 1; }

ULONG ElapsedSeconds(const ProgressState& S, ULONG Now) {
  return ULONG((ULONGLONG(ULONG(Now - S.StartTick)) + 999) / 1000);
}

ULONG Left(ULONG Total, ULONG Done) { return Done < Total ? Total - Done : 0; }

void SessionClose(ProgressState& S, ULONG Now, ULONG* W) {
  W[PROGRESS_TOTAL_UNITS] = S.TotalUnits;
  W[PROGRESS_UNITS_LEFT] = Left(S.TotalUnits, S.UnitsDone);
  if (!S.StartTick) {
    S.StartTick = StartingTick(Now);
    S.MinimumRemaining = kCloseFirstMinimum;
    W[PROGRESS_ELAPSED_SECONDS] = 0;
    W[PROGRESS_REMAINING_SECONDS] = kCloseEstimateSeconds;
    return;
  }
  ULONG elapsed = ElapsedSeconds(S, Now);
  W[PROGRESS_ELAPSED_SECONDS] = elapsed;
  ULONG remaining;
  if (S.DeviceBusy || S.UnitsDone < kUnitsBeforeRate) {
    // No rate to go by: count down the fixed estimate, never below the minimum.
    remaining = elapsed < kCloseEstimateSeconds ? kCloseEstimateSeconds - elapsed : 0;
  } else {
    S.MinimumRemaining = 1;
    S.SecondsPer1000Units = ULONG(ULONGLONG(elapsed) * 1000 / S.UnitsDone);
    ULONGLONG estimate = (ULONGLONG(S.SecondsPer1000Units) * Left(S.TotalUnits, S.UnitsDone) + 999) / 1000;
    remaining = estimate < kCloseEstimateSeconds ? ULONG(estimate) : kCloseEstimateSeconds;
  }
  W[PROGRESS_REMAINING_SECONDS] = remaining > S.MinimumRemaining ? remaining : S.MinimumRemaining;
}

void VolumeCreation(ProgressState& S, ULONG Now, ULONG* W) {
  ULONG elapsed = 0;
  if (!S.StartTick) {
    S.StartTick = StartingTick(Now);
    S.UnitsDone = 0;
    S.PlannedSeconds = kCreationPlannedSeconds;
    S.MinimumRemaining = 1;
  } else {
    elapsed = ElapsedSeconds(S, Now);
  }
  W[PROGRESS_ELAPSED_SECONDS] = elapsed;
  W[PROGRESS_REMAINING_SECONDS] = elapsed < S.PlannedSeconds ? S.PlannedSeconds - elapsed : 0;
  if (S.PlannedSeconds) {
    // Done in proportion to the planned time, never past the total once the plan is overrun.
    ULONGLONG done = ULONGLONG(S.TotalUnits) * elapsed / S.PlannedSeconds;
    S.UnitsDone = done < S.TotalUnits ? ULONG(done) : S.TotalUnits;
  }
  W[PROGRESS_TOTAL_UNITS] = S.TotalUnits;
  W[PROGRESS_UNITS_LEFT] = Left(S.TotalUnits, S.UnitsDone);
}

}  // namespace

bool FillDriveProgress(ProgressState& State, ULONG NowTick, DriveProgress* Out) {
  DriveProgress scratch{};
  ULONG* w = Out ? Out->Words : scratch.Words;
  switch (State.Mode) {
    case PROGRESS_VAT_SEARCH:
      w[PROGRESS_TOTAL_UNITS] = State.TotalUnits;
      w[PROGRESS_UNITS_LEFT] = Left(State.TotalUnits, State.UnitsDone);
      return true;
    case PROGRESS_SESSION_CLOSE:
      SessionClose(State, NowTick, w);
      return true;
    case PROGRESS_VOLUME_CREATION:
      VolumeCreation(State, NowTick, w);
      return true;
    default:
      return false;
  }
}

}  // namespace udfa
