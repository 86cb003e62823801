// Running a drive operation and waiting for its end with a spinner.
#include <chrono>
#include <cstdio>
#include <string>

#include "bit_names.h"
#include "drive_commands.h"

namespace zev {
namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at the operation: a real sleep, so the wait leaves the processor alone. It
// starts short and doubles up to its longest: most operations with nothing to do end within a
// few milliseconds, and a long one is looked at ten times a second.
constexpr DWORD kFirstPollMs = 1;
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

// Seconds as a person reads them: "45 s", "3 min 20 s", "2 h 5 min".
std::string Duration(ULONG Seconds) {
  char text[48];
  if (Seconds < 60)
    std::snprintf(text, sizeof text, "%u s", static_cast<unsigned>(Seconds));
  else if (Seconds < 3600)
    std::snprintf(text, sizeof text, "%u min %u s", static_cast<unsigned>(Seconds / 60), static_cast<unsigned>(Seconds % 60));
  else
    std::snprintf(text, sizeof text, "%u h %u min", static_cast<unsigned>(Seconds / 3600),
                  static_cast<unsigned>(Seconds % 3600 / 60));
  return text;
}

}  // namespace

std::string ProgressText(const OperationStatus& Status) {
  const ULONG maximum = Status.Progress.Words[PROGRESS_WORD_MAXIMUM];
  const ULONG value = Status.Progress.Words[PROGRESS_WORD_VALUE];
  if (!maximum) return "";
  const ULONG done = value >= maximum ? maximum : value;
  const unsigned percent = static_cast<unsigned>(ULONGLONG(done) * 100 / maximum);
  char text[96];
  const ULONG elapsed = Status.Progress.Words[OPSTATUS_WORD_ELAPSED];
  // The time left at the pace so far; none before the first part is done.
  if (!done || !elapsed) {
    std::snprintf(text, sizeof text, "%3u%% done", percent);
  } else {
    const ULONGLONG left = ULONGLONG(elapsed) * (maximum - done) / done;
    std::snprintf(text, sizeof text, "%3u%% done, about %s left", percent,
                  Duration(left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(left)).c_str());
  }
  return text;
}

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
  // Where the drive tells how far it is, that line stands in for the spinner.
  size_t shown = 0;
  const auto eraseLine = [&] {
    if (quiet) return;
    if (shown)
      console::ConPrint("\r%*s\r", static_cast<int>(shown), "");
    else
      console::ConPrint("%c", kBackspace);
    shown = 0;
  };
  DWORD pause = kFirstPollMs;
  for (size_t turn = 1;; ++turn) {
    // The first look comes at once: an operation with nothing to do may have ended already.
    if (turn > 1) {
      Sleep(pause);
      pause = pause * 2 < kPollMs ? pause * 2 : kPollMs;
    }
    if (!shown) Spin(kSpinner[turn % sizeof kSpinner]);
    OperationStatus status = {};
    if (!ZEVOperationStatus(low, high, &status)) {
      result = RESULT_FAILURE;
      break;
    }
    if (console::ConBreakRequested() && !aborting) {
      ZEVOperationAbort(&Id);
      aborting = true;
      abortAsked = Clock::now();
      eraseLine();
      console::ConPrint("Aborting\n");
    }
    const std::string progress = quiet || status.State == OPSTATE_FINISHED ? "" : ProgressText(status);
    if (!progress.empty()) {
      const size_t width = progress.size() > shown ? progress.size() : shown;
      console::ConPrint("\r%-*s", static_cast<int>(width), progress.c_str());
      std::fflush(console::ConOut());
      shown = width;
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
  eraseLine();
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
