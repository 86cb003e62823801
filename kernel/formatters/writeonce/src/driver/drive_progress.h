// The progress record the write-once formatter reports while it creates a volume, searches for
// the allocation table or closes a session: a function of the volume's progress state and the
// current tick, so the GetDriveProgress slot only supplies both.
#pragma once
#include <fscore/wire/operation_records.h>

namespace udfa {

enum : ULONG {
  PROGRESS_NONE = 0,
  PROGRESS_VOLUME_CREATION = 1,
  PROGRESS_VAT_SEARCH = 4,
  PROGRESS_SESSION_CLOSE = 8,
};

// Words of the record.
enum : ULONG {
  PROGRESS_ELAPSED_SECONDS = 0,
  PROGRESS_REMAINING_SECONDS = 1,
  PROGRESS_TOTAL_UNITS = 2,
  PROGRESS_UNITS_LEFT = 3,
};

struct ProgressState {
  ULONG Mode = PROGRESS_NONE;
  ULONG StartTick = 0;  // 0 until the first query of the phase
  ULONG MinimumRemaining = 0;  // seconds
  ULONG PlannedSeconds = 0;
  ULONG SecondsPer1000Units = 0;
  ULONG TotalUnits = 0;
  ULONG UnitsDone = 0;
  bool DeviceBusy = false;  // the device works on its own (a session close, an address query)
};

// Fills Out for the three modes above, updating State, and answers true; any other mode is not
// this formatter's (false, nothing touched): the caller passes the query to the saved slot.
bool FillDriveProgress(ProgressState& State, ULONG NowTick, DriveProgress* Out);

}  // namespace udfa
