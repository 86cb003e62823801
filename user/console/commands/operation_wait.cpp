// Running a drive operation and waiting for its end with a spinner.
#include <chrono>

#include "bit_names.h"
#include "drive_commands.h"

namespace zev {
namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at the operation: a real sleep, so the wait leaves the processor alone.
constexpr DWORD kPollMs = 100;
// How long an aborted operation may take to end, and any operation at all (a full format of
// the largest media takes hours), before the command stops waiting and says so.
constexpr auto kAbortWaitLimit = std::chrono::seconds(30);
constexpr auto kOperationWaitLimit = std::chrono::hours(6);
constexpr char kSpinner[] = {'-', '\\', '|', '/'};
constexpr char kBackspace = '\b';

void Spin(char C) {
  if (console::ConQuiet()) return;
  console::ConPrint("%c%c", kBackspace, C);
  std::fflush(console::ConOut());
}

}  // namespace

void CliRunOperation(char Letter, ULONG Type, ULONG Flags) {
  CliWaitOperation(ZEVOperationStart(Letter, 0, Type, Flags, nullptr, nullptr, 0, nullptr));
}

void CliWaitOperation(ULONGLONG Id) {
  if (!Id) {
    DriversNotResponding();
    return;
  }
  const bool quiet = console::ConQuiet();
  if (!quiet) {
    console::ConPrint("%c", kSpinner[0]);
    std::fflush(console::ConOut());
  }
  const ULONG low = static_cast<ULONG>(Id), high = static_cast<ULONG>(Id >> 32);
  const Clock::time_point started = Clock::now();
  Clock::time_point abortAsked{};
  bool aborting = false, gaveUp = false;
  ULONG result = RESULT_FAILURE;
  for (size_t turn = 1;; ++turn) {
    Sleep(kPollMs);
    Spin(kSpinner[turn % sizeof kSpinner]);
    OperationStatus status = {};
    if (!ZEVOperationStatus(low, high, &status)) {
      result = RESULT_FAILURE;
      break;
    }
    if (console::ConBreakRequested() && !aborting) {
      ZEVOperationAbort(&Id);
      aborting = true;
      abortAsked = Clock::now();
      if (!quiet) console::ConPrint("%c", kBackspace);
      console::ConPrint("Aborting\n");
    }
    if (status.State == OPSTATE_FINISHED) {
      result = status.Result;
      break;
    }
    const Clock::time_point now = Clock::now();
    if ((aborting && now - abortAsked > kAbortWaitLimit) || now - started > kOperationWaitLimit) {
      gaveUp = true;
      break;
    }
  }
  if (!quiet) console::ConPrint("%c", kBackspace);
  ZEVOperationFree(low, high);
  if (gaveUp) {
    Failed("ERROR: the operation did not end; it goes on without this command\n");
    return;
  }
  console::ConPrint("%s", ResultText(result));
  console::ConSetErrorLevel(result);
  console::ConPrint("\n");
}

}  // namespace zev
