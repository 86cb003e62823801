// Media whose format stands open while they are used: a quick-formatted DVD-RW until its lead-out
// is recorded, a DVD+RW while the drive formats it. The layer's status words, its filler buffer,
// and the polls that ask the drive about background formats.
#include <fscore/operation.h>
#include <storage/recorder.h>

#include <cstdint>
#include <vector>

#include "opiom_data.h"
#include "optical_machine.h"

namespace {

constexpr ULONG kPollSpacingMs = 2000;
constexpr ULONG kPollsPerDriveCheck = 15;
constexpr ULONG kPollsToSettle = 5;
// Long enough for the drive to end a format it runs.
constexpr ULONG kFormatDoneMs = 3600000;
constexpr uint8_t kQuickFormat = 0x15;
constexpr uint32_t kDvdRwPacket = 16;
// The quick format covers the whole disc: the drive takes the size it offers.
constexpr uint32_t kWholeDisc = 0xFFFFFFFF;

::testing::AssertionResult CloseTrackSession(storage::Recorder* R, uint8_t Function) {
  return DriveCommand(R, {0x5B, 0, Function, 0, 0, 0, 0, 0, 0, 0});
}

// A mounted formatter wraps the drive's status slot and marks in the out-byte that it keeps
// track of the write position itself, so that the layer need not find it again.
constexpr ULONG kFormatterKeepsPosition = 0x80;
ULONGLONG (*g_LayerStatus)(DRIVE, ULONG*) = nullptr;
ULONGLONG FormatterStatus(DRIVE D, ULONG* Out) {
  ULONGLONG s = g_LayerStatus(D, Out);
  *Out |= kFormatterKeepsPosition;
  return s;
}

class BackgroundFormat : public OpticalMachine {
 protected:
  void Start(const char* Medium) {
    Boot(Medium);
    d = Drive();
    o = Layer();
    recorder = Recorder();
  }
  // The medium looked at again, as after it was changed.
  void Reevaluate() {
    InCore([&] {
      OpioCloseMedia(o, 0);
      o->MediaCheckRequested = 1;
      EXPECT_TRUE(OpioOpenMedia(o));
    });
  }
  bool FormatOpen() { return (o->StatusHigh & High(S1_BG_FORMAT_OPEN)) != 0; }
  // Status2 as the layer reports it, and the time left of the drive's progress (-1: none).
  bool ShowsBackgroundFormatting() {
    return InCore([&] {
      ULONG status2 = 0;
      d->GetDriveStatus(d, &status2);
      return (status2 & S2_BACKGROUNDFORMATTING) != 0;
    });
  }
  long SecondsLeft() {
    return InCore([&] {
      DriveProgress p{};
      return d->GetDriveProgress(d, &p) ? long(p.Words[1]) : -1L;
    });
  }
  // A new disc formatted as the mount entry formats it, then held in as the core holds a mounted one.
  void FormatAndHold() {
    InCore([&] {
      ASSERT_EQ(o, o->Table.Open(d));
      o->Table.Close(o);
      ASSERT_TRUE(o->Table.InitMedia(o, INIT_MEDIA_FORMAT));
      d->PreventRemoval(d, 1);
    });
  }
  // Polls until the layer's check of the drive has run once more.
  void PollUntilTheDriveIsAsked() {
    for (ULONG i = 0; i < kPollsPerDriveCheck; ++i) Poll();
  }
  void ExpectShownUntil(void (*EndFormat)(storage::Recorder*));
  // Polls until the core counts a medium in the drive: a drive that said its medium changed
  // has the core hear of the old one gone, and of the medium at a later poll.
  ::testing::AssertionResult PollUntilTheCoreHasTheMedium() {
    for (ULONG i = 0; i < kPollsToSettle; ++i) {
      Poll();
      const bool present = InCore([&] {
        ULONG out = 0;
        return (o->SavedGetDriveStatus(d, &out) & S1_MEDIAPRESENT) != 0;
      });
      if (present) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the core did not see the medium in " << kPollsToSettle << " polls";
  }
  // One poll of the core, two seconds after the last.
  void Poll() {
    InCore([&] {
      ThreadSleep(kPollSpacingMs);
      d->PollMedia(d);
    });
  }

  DRIVE d = nullptr;
  OpioDrive* o = nullptr;
  storage::Recorder* recorder = nullptr;
};

// A quick format leaves a DVD-RW in the intermediate state: the layer reports its format open
// and fills whole frames; once the lead-out is recorded the medium reads as done.
TEST_F(BackgroundFormat, QuickFormattedDvdRwIsOpenUntilItsLeadOut) {
  Start("DVD-RW");
  ASSERT_TRUE(FormatUnit(recorder, kQuickFormat, kWholeDisc, kDvdRwPacket));
  InCore([] { ThreadSleep(kFormatDoneMs); });
  ASSERT_TRUE(PollUntilTheCoreHasTheMedium());
  Reevaluate();
  EXPECT_TRUE(FormatOpen());
  EXPECT_TRUE(o->StatusLow & Low(S1_PHYSWRITABLE));
  EXPECT_EQ(o->BlockSize * o->FrameBlocks, g_FillerSize) << "the filler writes a frame at a time";
  InCore([&] {
    ASSERT_TRUE(d->Utility(d, UTILITY_ENABLE_WRITES, 0, nullptr));
    EXPECT_TRUE(o->Table.WriteFiller(o, 0, 3 * o->FrameBlocks));
    EXPECT_FALSE(o->StatusHigh & High(S1_NEEDS_LEADOUT)) << "nobody keeps the position: found again";
    // Under a formatter that keeps the position, the end of writing asks for a lead-out and
    // leaves finding the position to the next poll.
    g_LayerStatus = d->GetDriveStatus;
    d->GetDriveStatus = FormatterStatus;
    ASSERT_TRUE(o->Table.EnterWriteMode(o));
    o->Table.ExitWriteMode(o);
    d->GetDriveStatus = g_LayerStatus;
    EXPECT_TRUE(o->StatusHigh & High(S1_NEEDS_LEADOUT));
    EXPECT_TRUE(o->ResyncPending);
    ThreadSleep(kPollSpacingMs);
    d->PollMedia(d);
    EXPECT_FALSE(o->ResyncPending);
  });
  ASSERT_TRUE(CloseTrackSession(recorder, 2));
  Reevaluate();
  EXPECT_FALSE(FormatOpen());
}

// A new DVD+RW formats in the drive while it is used: Status2 shows it, with the time left,
// until a check of the polls finds the format over (EndFormat ends it); then the bit falls and
// the time left goes, with the medium still in the drive.
void BackgroundFormat::ExpectShownUntil(void (*EndFormat)(storage::Recorder*)) {
  Start("DVD+RW");
  FormatAndHold();
  EXPECT_TRUE(ShowsBackgroundFormatting());
  EXPECT_GT(SecondsLeft(), 0);
  PollUntilTheDriveIsAsked();
  EXPECT_TRUE(ShowsBackgroundFormatting()) << "still formatting";
  EndFormat(recorder);
  PollUntilTheDriveIsAsked();
  EXPECT_FALSE(ShowsBackgroundFormatting());
  EXPECT_EQ(-1, SecondsLeft());
  EXPECT_TRUE(o->StatusLow & Low(S1_MEDIAPRESENT));
}

TEST_F(BackgroundFormat, DriveFormattingShowsUntilTheFormatEnds) {
  ExpectShownUntil([](storage::Recorder*) { InCore([] { ThreadSleep(kFormatDoneMs); }); });
}

TEST_F(BackgroundFormat, DriveFormattingShowsUntilTheFormatIsStopped) {
  // Stopped by another program, as a session close stops it.
  ExpectShownUntil([](storage::Recorder* R) { ASSERT_TRUE(CloseTrackSession(R, 0)); });
}

// A blank CD-RW (the engine marks its rewrites) is asked about a background format on the
// fifteenth poll; with none pending the drive is not asked again.
TEST_F(BackgroundFormat, FifteenthPollAsksTheDriveOnce) {
  Start("CD-RW");
  InCore([&] {
    // The mount entry's start: a fresh poll count and the check enabled.
    OpioCloseMedia(o, 0);
    o->BgFormatCheckCounter = 0;
    o->BgFormatCheckEnabled = 1;
  });
  Reevaluate();
  ASSERT_TRUE(o->StatusHigh & High(S1_REWRITES)) << std::hex << o->StatusHigh;
  ASSERT_FALSE(FormatOpen());
  for (ULONG i = 0; i < kPollsPerDriveCheck - 1; ++i) Poll();
  EXPECT_TRUE(o->BgFormatCheckEnabled);
  Poll();
  EXPECT_FALSE(o->BgFormatCheckEnabled);
  EXPECT_FALSE(FormatOpen());
}

}  // namespace
