// Formatting, the format's time left on the virtual clock, the filler and closing sessions.
#include <fscore/operation.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "opiom_data.h"
#include "optical_machine.h"

namespace {

constexpr ULONG kMsPerSecond = 1000;
constexpr ULONG kMountFailed = 3;

using FormatAndSessions = OpticalMachine;

bool BackgroundFormattable(DRIVE D) {
  ULONG out = 0;
  return (D->GetDriveStatus(D, &out) & S1_BACKGROUNDFORMATTABLE) != 0;
}

// The drive takes the quick erase and formats the rest while the medium is used: the medium
// reports so after the format call, with the time left, until it leaves the drive.
TEST_F(FormatAndSessions, QuickErasedMediumIsBackgroundFormattableUntilItGoes) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    o->Table.Close(o);
    ASSERT_TRUE(o->StatusLow & Low(S1_BLANK));
    ASSERT_FALSE(BackgroundFormattable(d));
    EXPECT_TRUE(o->Table.InitMedia(o, INIT_MEDIA_FORMAT));
    EXPECT_TRUE(o->MediaOpen);
    EXPECT_TRUE(o->StatusLow & Low(S1_PHYSFORMATTED));
    EXPECT_TRUE(o->StatusLow & Low(S1_PHYSWRITABLE)) << "written in place now";
    EXPECT_FALSE(o->StatusLow & Low(S1_APPENDONLY));
    EXPECT_EQ(32u, o->FrameBlocks) << "in whole packets";
    EXPECT_FALSE(o->StatusHigh & High(S1_FORMATINITIALIZING));
    EXPECT_FALSE(o->FormatBusy);
    EXPECT_TRUE(BackgroundFormattable(d)) << "after the format call";
    // The time left goes on counting down while the drive formats in the background.
    DriveProgress p{};
    ASSERT_TRUE(d->GetDriveProgress(d, &p)) << "time left while the drive formats";
    const ULONG left = p.Words[1];
    EXPECT_GT(left, 0u);
    ThreadSleep(10 * kMsPerSecond);
    ASSERT_TRUE(d->GetDriveProgress(d, &p));
    EXPECT_LE(p.Words[1], left - 10) << "counts down";
    OpioMediaGone(o, 0);
    EXPECT_FALSE(BackgroundFormattable(d)) << "the medium went";
    EXPECT_FALSE(d->GetDriveProgress(d, &p)) << "and its format with it";
  });
}

// A format run on a thread of its own, as the core's mount runs it, while the test watches
// the drive's progress from another.
class FormatInPlace : public OpticalMachine {
 protected:
  // Starts the format through the optical interface, or as the core's mount walk asks the
  // layer's formatter record for it.
  void Start(const char* Medium, bool FromMountEntry = false) {
    Boot(Medium);
    d = Drive();
    o = Layer();
    InCore([&] {
      ASSERT_EQ(o, o->Table.Open(d));
      o->Table.Close(o);
    });
    ASSERT_TRUE(o->StatusLow & Low(S1_PHYSFORMATTABLE));
    formatter = std::thread([this, FromMountEntry] {
      formatted = InCore([this, FromMountEntry] {
        if (!FromMountEntry) return o->Table.InitMedia(o, INIT_MEDIA_FORMAT);
        const ULONG result = g_OpioFormatter.Mount(d, "none", nullptr, &mountFlags, 0, nullptr);
        EXPECT_TRUE(result == FORMATTER_ATTACHED || result == kMountFailed) << result;
        return BOOLEAN(result == FORMATTER_ATTACHED);
      });
      done = true;
    });
  }
  // One step of the clock; the time left while the drive formats (past the refused erase).
  void Step() {
    InCore([&] {
      DriveProgress p{};
      if (!o->Formatting && o->FormatBusy && d->GetDriveProgress(d, &p)) secondsLeft.push_back(p.Words[1]);
      ThreadSleep(kMsPerSecond);
    });
  }
  ::testing::AssertionResult Finish() {
    auto ended = WaitUntil([&] { return done.load(); }, "the format to end", [&] { Step(); });
    formatter.join();
    return ended;
  }
  void TearDown() override {
    if (formatter.joinable()) formatter.join();
    OpticalMachine::TearDown();
  }

  DRIVE d = nullptr;
  OpioDrive* o = nullptr;
  std::thread formatter;
  std::atomic<bool> done{false};
  BOOLEAN formatted = 0;
  ULONG mountFlags = INIT_MEDIA_FORMAT;
  std::vector<ULONG> secondsLeft;
};

// Media that drives format in place refuse the quick erase the layer asks for first; the full
// format follows, its time left counting down on the clock while the drive works. A DVD+RW's
// format goes on in the background after the call: its time left stays while it runs.
class FormatInPlaceOf : public FormatInPlace, public ::testing::WithParamInterface<const char*> {};

TEST_P(FormatInPlaceOf, RunsToCompletionWithProgress) {
  Start(GetParam());
  ASSERT_TRUE(Finish());
  InCore([&] {
    EXPECT_TRUE(formatted);
    EXPECT_TRUE(o->MediaOpen);
    EXPECT_TRUE(o->StatusLow & Low(S1_PHYSFORMATTED));
    EXPECT_TRUE(o->StatusLow & Low(S1_PHYSWRITABLE));
    EXPECT_FALSE(o->StatusHigh & High(S1_FORMATINITIALIZING));
    EXPECT_FALSE(BackgroundFormattable(d)) << "formatted whole";
    const bool inBackground = std::string(GetParam()) == "DVD+RW";
    EXPECT_EQ(inBackground, o->DriveFormatting != 0);
    DriveProgress p{};
    EXPECT_EQ(inBackground, d->GetDriveProgress(d, &p) != 0) << "a deadline only while the drive formats";
  });
  ASSERT_GE(secondsLeft.size(), 2u) << "progress while the drive formats";
  EXPECT_GT(secondsLeft.front(), secondsLeft.back()) << "the time left counts down";
  for (size_t i = 1; i < secondsLeft.size(); ++i) EXPECT_LE(secondsLeft[i], secondsLeft[i - 1]);
}

INSTANTIATE_TEST_SUITE_P(Media, FormatInPlaceOf, ::testing::Values("DVD+RW", "DVD-RW", "BD-RE"),
                         [](const auto& Info) {
                           std::string name;
                           for (const char* c = Info.param; *c; ++c)
                             name += *c == '+' ? 'P' : isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// An abort while the drive formats ends the format at once, reported as failed, and the
// medium is looked at again rather than left closed; through the mount entry the format is
// still asked for.
class FormatAbortFrom : public FormatInPlace, public ::testing::WithParamInterface<bool> {};

TEST_P(FormatAbortFrom, AbortEndsARunningFormat) {
  Start("BD-RE", GetParam());
  ASSERT_TRUE(WaitUntil([&] { return !secondsLeft.empty() || done.load(); }, "the format to run", [&] { Step(); }));
  ASSERT_FALSE(done.load()) << "ended before the abort";
  InCore([&] { o->Table.Abort(o); });
  const ULONG leftAtAbort = secondsLeft.back();
  const size_t stepsBefore = secondsLeft.size();
  ASSERT_TRUE(Finish());
  EXPECT_LT(secondsLeft.size() - stepsBefore, leftAtAbort / 2) << "the format outlived the abort";
  InCore([&] {
    EXPECT_FALSE(formatted);
    EXPECT_EQ(INIT_MEDIA_FORMAT, mountFlags);
    EXPECT_FALSE(o->FormatBusy);
    EXPECT_FALSE(o->StatusHigh & High(S1_FORMATINITIALIZING));
    EXPECT_TRUE(o->StatusLow & Low(S1_PHYSMOUNTED)) << "the medium is still there";
    EXPECT_FALSE(BackgroundFormattable(d)) << "an aborted format leaves nothing to format in the background";
    DriveProgress p{};
    EXPECT_FALSE(d->GetDriveProgress(d, &p));
  });
}

INSTANTIATE_TEST_SUITE_P(Entries, FormatAbortFrom, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "MountEntry" : "OpticalInterface"; });

// The mount walk's format runs as the interface's does, with its progress on the clock, and
// tells the caller it need not format.
TEST_F(FormatInPlace, MountEntryFormatRunsWithProgress) {
  Start("DVD+RW", true);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(formatted);
  EXPECT_EQ(0u, mountFlags & INIT_MEDIA_FORMAT);
  ASSERT_GE(secondsLeft.size(), 2u) << "progress while the drive formats";
  EXPECT_GT(secondsLeft.front(), secondsLeft.back());
  InCore([&] { EXPECT_TRUE(o->StatusLow & Low(S1_PHYSWRITABLE)); });
}

TEST_F(FormatAndSessions, FormatRefusedWithoutAMedium) {
  Boot("BD-RE");
  OpioDrive* o = Layer();
  InCore([&] {
    o->StatusLow = 0;  // nothing mounted
    EXPECT_FALSE(o->Table.InitMedia(o, INIT_MEDIA_FORMAT));
    EXPECT_FALSE(o->FormatBusy);
  });
}

TEST_F(FormatAndSessions, ProgressCountsDownOnTheClock) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ULONG rate = 0;
    ASSERT_TRUE(o->Table.GetFormatSpeed(d, &rate));
    ASSERT_NE(0u, rate);
    const ULONG totalMs = 7293000 / rate;
    ASSERT_TRUE(o->Table.InitMedia(o, 0));  // the estimate only
    DriveProgress p{};
    ASSERT_TRUE(d->GetDriveProgress(d, &p));
    EXPECT_EQ((totalMs + kMsPerSecond - 1) / kMsPerSecond, p.Words[1]);
    ThreadSleep(totalMs / 2);
    ASSERT_TRUE(d->GetDriveProgress(d, &p));
    EXPECT_NEAR(double(totalMs - totalMs / 2) / kMsPerSecond, double(p.Words[1]), 1.0);
    ThreadSleep(totalMs);
    ASSERT_TRUE(d->GetDriveProgress(d, &p));
    EXPECT_EQ(0u, p.Words[1]) << "past the deadline";
    o->Table.Close(o);
  });
}

TEST_F(FormatAndSessions, FillerWritesAndSessionCloses) {
  Boot("CD-R");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    // Blank until the first blocks are written: they open its session.
    ASSERT_TRUE(o->StatusLow & Low(S1_BLANK));
    ASSERT_FALSE(o->StatusLow & Low(S1_SESSIONOPEN));
    ASSERT_TRUE(o->Table.WriteFiller(o, 0, 320));
    EXPECT_TRUE(o->StatusLow & Low(S1_SESSIONOPEN));
    EXPECT_FALSE(o->StatusLow & Low(S1_BLANK));
    ULONG first = 0, second = 0;
    ASSERT_TRUE(o->Table.GetAppendAddress(o, &first, &second));
    EXPECT_GE(first, 320u);
    EXPECT_TRUE(o->Table.CloseSession(o, FALSE));
    EXPECT_FALSE(o->StatusLow & Low(S1_SESSIONOPEN));
    EXPECT_TRUE(o->Table.CloseSession(o, FALSE)) << "nothing left to close";
    o->Table.Close(o);
    // Opened again, the disc is appendable: a closed session, room for the next.
    OpioCloseMedia(o, 0);
    o->MediaCheckRequested = 1;
    ASSERT_TRUE(OpioOpenMedia(o));
    EXPECT_TRUE(o->StatusLow & Low(S1_SESSIONS));
    EXPECT_FALSE(o->StatusLow & Low(S1_BLANK));
    ULONG start = 0, next = 0, third = 0;
    ASSERT_TRUE(o->Table.GetLastSessionAddresses(o, &start, &next, &third));
    EXPECT_GT(start, 320u) << "the next session starts past the closed one";
    EXPECT_GE(next, start);
  });
}

TEST_F(FormatAndSessions, FillerNeedsACountAndABlockSize) {
  Boot("CD-R");
  OpioDrive* o = Layer();
  InCore([&] {
    EXPECT_FALSE(o->Table.WriteFiller(o, 0, 0));
    EXPECT_FALSE(o->Table.WriteFiller(o, 0, 10)) << "medium not open: nothing written";
  });
}

}  // namespace

namespace {

// A CD-RW formatted in packets has no invisible track left to size a format by: it can be
// formatted again all the same, and is formatted, readable and formattable after each.
TEST_F(FormatAndSessions, FormattedCdRwFormatsAgain) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    o->Table.Close(o);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(o->Table.InitMedia(o, INIT_MEDIA_FORMAT));
      EXPECT_TRUE(o->StatusLow & Low(S1_PHYSFORMATTED));
      EXPECT_TRUE(o->StatusHigh & High(S1_PHYSREADABLE));
      EXPECT_TRUE(o->StatusLow & Low(S1_PHYSFORMATTABLE));
    }
  });
}

}  // namespace
