// Long operations on the virtual clock: sent without the immediate bit a format, blank, session
// close or cache flush completes when the drive is done; sent with it, the drive is not ready
// (with progress) for exactly as long.
#include <functional>
#include <thread>

#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class LongOperationsTest : public RecorderTest {};

TEST_F(LongOperationsTest, WithoutImmediateTheCommandTakesTheTimeTheImmediateOneIsNotReady) {
  struct Case {
    const char* Why;
    uint16_t Profile;
    std::function<void()> Prepare;
    std::function<Answer(bool)> Start;
    uint8_t Ascq;  // of the not-ready answer meanwhile
  } Cases[] = {
      {"format", kProfileCdRw, [] {},
       [this](bool Immediate) {
         return Send(cdb::FormatUnit(), FormatList(0x10, 0xFFFFFFFF, 32, Immediate));
       },
       0x04},
      {"blank", kProfileDvdRwSequential, [this] { ASSERT_GOOD(Write(0, 64)); },
       [this](bool Immediate) { return Run(cdb::Blank(0, Immediate)); }, 0x08},
      {"session close", kProfileCdR, [this] { ASSERT_GOOD(Write(0, 300)); },
       [this](bool Immediate) {
         return Run(cdb::CloseTrackSession(2, 0, Immediate));
       },
       0x08},
      {"cache flush", kProfileDvdPlusR, [this] { ASSERT_GOOD(Write(0, 512)); },
       [this](bool Immediate) {
         return Run({0x35, uint8_t(Immediate ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0});
       },
       0x08},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    Load(C.Profile, 50000);
    C.Prepare();
    uint64_t Before = NtClockNowMs();
    ASSERT_GOOD(C.Start(false));
    uint64_t Took = NtClockNowMs() - Before;
    EXPECT_GT(Took, 0u);
    EXPECT_GOOD(Run(cdb::TestUnitReady()));

    Load(C.Profile, 50000);
    C.Prepare();
    Before = NtClockNowMs();
    ASSERT_GOOD(C.Start(true));
    EXPECT_EQ(NtClockNowMs(), Before);
    NtClockAdvance(uint32_t(Took / 2));
    Answer Busy = Run(cdb::TestUnitReady());
    EXPECT_SENSE(Busy, 2, 0x04, C.Ascq);
    EXPECT_GT(SenseProgress(Busy), 0);
    NtClockAdvance(uint32_t(Took - Took / 2 - 1));
    EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x04, C.Ascq);
    NtClockAdvance(1);
    EXPECT_GOOD(Run(cdb::TestUnitReady()));
  }
}

// A machine that speeds its drives' long operations up (to try the system without waiting
// minutes for a format) gets the same operation in that fraction of the time; writing out the
// cache is one of them (a format's pre-writes flush it again and again).
TEST_F(LongOperationsTest, ASpedUpDriveTakesItsShareOfTheTime) {
  struct Case {
    const char* Why;
    uint16_t Profile;
    std::function<void()> Prepare;
    std::function<Answer()> Start;
    uint64_t RealAtLeastMs;
  } Cases[] = {
      {"format", kProfileCdRw, [] {},
       [this] { return Send(cdb::FormatUnit(), FormatList(0x10, 0xFFFFFFFF, 32, false)); }, 10000},
      {"cache flush", kProfileDvdPlusR, [this] { ASSERT_GOOD(Write(0, 2048)); },
       [this] { return Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, 100},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    uint64_t Took[2] = {};
    for (const uint32_t Speedup : {1u, 100u}) {
      Drive->SetLongOperationSpeedup(Speedup);
      Load(C.Profile, 50000);
      C.Prepare();
      const uint64_t Before = NtClockNowMs();
      ASSERT_GOOD(C.Start());
      Took[Speedup > 1] = NtClockNowMs() - Before;
    }
    EXPECT_GT(Took[0], C.RealAtLeastMs) << "a real drive's time";
    EXPECT_GE(Took[1], Took[0] / 100);
    EXPECT_LE(Took[1], Took[0] / 100 + 1);
  }
}

TEST_F(LongOperationsTest, OtherCallersSeeTheDriveNotReadyWhileACommandWaits) {
  NtClockSetAutoAdvance(FALSE);
  Load(kProfileDvdRam, 50000);
  Answer Formatted;
  std::thread Caller([&] { Formatted = Format(EngineFormatUnit(0, false, 0xFFFFFFFF, 2048)); });
  // The drive is busy once the format has started; until then it is ready.
  Answer Busy;
  for (int I = 0; I < 100000 && (Busy = RunDirect(cdb::TestUnitReady())).Good(); ++I)
    std::this_thread::yield();
  EXPECT_SENSE(Busy, 2, 0x04, 0x04);
  int First = SenseProgress(Busy);
  NtClockWaitIdle();
  NtClockAdvance(5000);
  Busy = RunDirect(cdb::TestUnitReady());
  EXPECT_SENSE(Busy, 2, 0x04, 0x04);
  EXPECT_GT(SenseProgress(Busy), First);
  NtClockAdvance(3600000);
  Caller.join();
  EXPECT_GOOD(Formatted);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
}

}  // namespace
}  // namespace storage::test
