// Waiting for a drive operation, against a stand-in of the library's operation calls that
// plays one operation: the wait sleeps between looks, reports the result, and on Ctrl+C asks
// for the abort once and goes on waiting for the end.
#include <api/zevapi.h>
#include <signal.h>

#include <chrono>

#include "console_fixture.h"
#include "drive_commands.h"

namespace {

constexpr ULONGLONG kOperation = 0xFFFFFFFF80000005ull;

// The operation the stand-in plays: running for RunningReads looks, then finished with Result;
// with AbortToEnd it runs until its abort is asked and then ends as aborted.
struct PlayedOperation {
  int RunningReads = 0;
  USHORT Result = RESULT_SUCCESS;
  bool FailReads = false;
  bool AbortToEnd = false;
  int Reads = 0, Aborts = 0, Frees = 0;
  bool InterruptOnFirstRead = false;
  bool Progress = false;  // half done after 4 s while running
} gPlayed;

}  // namespace

// The library's calls as CliWaitOperation makes them.
ZEVAPI int ZEVOperationStatus(ULONG IdLow, ULONG IdHigh, OperationStatus* Status) {
  if ((ULONGLONG(IdHigh) << 32 | IdLow) != kOperation || gPlayed.FailReads) return 0;
  if (gPlayed.Reads++ == 0 && gPlayed.InterruptOnFirstRead) raise(SIGINT);
  *Status = {};
  const bool ended = gPlayed.AbortToEnd ? gPlayed.Aborts > 0 : gPlayed.Reads > gPlayed.RunningReads;
  Status->State = ended ? OPSTATE_FINISHED : OPSTATE_RUNNING;
  Status->Result = gPlayed.AbortToEnd ? USHORT(RESULT_ABORTED) : gPlayed.Result;
  if (gPlayed.Progress && !ended) {
    Status->Progress.Words[OPSTATUS_WORD_ELAPSED] = 4;
    Status->Progress.Words[PROGRESS_WORD_MAXIMUM] = 100;
    Status->Progress.Words[PROGRESS_WORD_VALUE] = 50;
  }
  return 1;
}
ZEVAPI int ZEVOperationAbort(const ULONGLONG* Id) {
  gPlayed.Aborts += *Id == kOperation;
  return 1;
}
ZEVAPI int ZEVOperationFree(ULONG IdLow, ULONG IdHigh) {
  gPlayed.Frees += (ULONGLONG(IdHigh) << 32 | IdLow) == kOperation;
  return 1;
}
ZEVAPI ULONGLONG ZEVOperationStart(int, ULONG, ULONG, ULONG, LPCSTR, LPCSTR, ULONG, const void*) { return kOperation; }

namespace {

using test::ConsoleRun;

struct OperationWait : ConsoleRun {
  void SetUp() override {
    ConsoleRun::SetUp();
    gPlayed = {};
  }
};

TEST_F(OperationWait, SleepsBetweenLooksAndReportsTheResult) {
  const struct {
    int RunningReads;
    USHORT Result;
    bool FailReads;
    const char* Text;
    long ErrorLevel;
  } cases[] = {
      {4, RESULT_SUCCESS, false, "operation successful\n", 0},
      {0, RESULT_MEDIAFULL, false, "ERROR: media full\n", RESULT_MEDIAFULL},
      {0, 13, false, "ENUM_????\n", 13},
      // A status that cannot be read ends the wait as a general failure.
      {0, RESULT_SUCCESS, true, "ERROR: general failure\n", RESULT_FAILURE},
  };
  ASSERT_EQ(0, Main({"/Q"}));  // quiet: no spinner
  for (const auto& c : cases) {
    gPlayed = {};
    gPlayed.RunningReads = c.RunningReads;
    gPlayed.Result = c.Result;
    gPlayed.FailReads = c.FailReads;
    const size_t before = Output().size();
    const auto started = std::chrono::steady_clock::now();
    zev::CliWaitOperation(kOperation);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(c.Text, Output().substr(before)) << c.Text;
    EXPECT_EQ(c.ErrorLevel, console::ConGetVarInt("ERRORLEVEL")) << c.Text;
    EXPECT_EQ(1, gPlayed.Frees) << c.Text;
    // A real pause between the looks, not a spin over the status; none before the first.
    if (!c.FailReads) {
      EXPECT_EQ(c.RunningReads + 1, gPlayed.Reads);
      EXPECT_GE(took, std::chrono::milliseconds(1) * c.RunningReads) << c.Text;
    }
  }
}

TEST_F(OperationWait, SpinnerTurnsAndIsErasedUnlessQuiet) {
  gPlayed.RunningReads = 4;
  zev::CliRunOperation('E', OP_FLUSH, 0);
  EXPECT_EQ("-\b\\\b|\b/\b-\b\\\boperation successful\n", Output());
}

// Where the drive says how far it is, the percent done and the time left at the pace so far
// stand in for the spinner, and the line is cleared before the result.
TEST_F(OperationWait, ProgressTheDriveGivesShowsPercentAndTimeLeft) {
  const struct {
    ULONG Elapsed, Maximum, Value;
    const char* Text;
  } cases[] = {
      {0, 0, 0, ""},
      {5, 1000, 0, "  0% done"},
      {10, 1000, 250, " 25% done, about 30 s left"},
      {100, 1000, 400, " 40% done, about 2 min 30 s left"},
      {3000, 1000, 100, " 10% done, about 7 h 30 min left"},
      {10, 1000, 1200, "100% done, about 0 s left"},
  };
  for (const auto& c : cases) {
    OperationStatus status = {};
    status.State = OPSTATE_RUNNING;
    status.Progress.Words[OPSTATUS_WORD_ELAPSED] = c.Elapsed;
    status.Progress.Words[PROGRESS_WORD_MAXIMUM] = c.Maximum;
    status.Progress.Words[PROGRESS_WORD_VALUE] = c.Value;
    EXPECT_EQ(c.Text, zev::ProgressText(status));
  }
  gPlayed.RunningReads = 2;
  gPlayed.Progress = true;
  zev::CliRunOperation('E', OP_MOUNT, 0);
  EXPECT_EQ("-\b\\\r 50% done, about 4 s left\r 50% done, about 4 s left\r                         \roperation successful\n",
            Output());
}

TEST_F(OperationWait, ControlCAsksTheAbortOnceAndWaitsForTheEnd) {
  ASSERT_EQ(0, Main({"/Q"}));  // installs the Ctrl+C handler, as the program does first
  gPlayed.AbortToEnd = true;
  gPlayed.InterruptOnFirstRead = true;
  const size_t before = Output().size();
  zev::CliWaitOperation(kOperation);
  EXPECT_EQ(1, gPlayed.Aborts);
  EXPECT_EQ("Aborting\nERROR: aborted\n", Output().substr(before));
  EXPECT_EQ(RESULT_ABORTED, console::ConGetVarInt("ERRORLEVEL"));
}

TEST_F(OperationWait, NoOperationMeansTheDriversDidNotAnswer) {
  zev::CliWaitOperation(0);
  EXPECT_EQ("ERROR: drivers not responding\n", Output());
  EXPECT_EQ(-1, console::ConGetVarInt("ERRORLEVEL"));
  EXPECT_EQ(0, gPlayed.Reads);
}

}  // namespace
