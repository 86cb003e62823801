// A file open's medium check while the worker keeps the drive in write mode with nothing left to
// write: the run gives the drive up for it at once, and the check still finds a swapped disc.
#include <fscore/fs_bridge.h>

#include <ostream>
#include <string>

#include "block_machine.h"

namespace {

constexpr ULONG kFrame = 32;

struct CheckCase {
  const char* Name;
  const char* Medium;
  bool Swapped;  // another disc is put in while the run idles
};
void PrintTo(const CheckCase& C, std::ostream* Out) { *Out << C.Name; }

class MediumCheck : public BlockMachine, public ::testing::WithParamInterface<CheckCase> {
 protected:
  void TearDown() override {
    if (AutoFlushHeld) InCore([&] { EnableAutoFlush(Drive()); });
    BlockMachine::TearDown();
  }
  bool AutoFlushHeld = false;
};

// The core's auto-flush, which would end the idle run after a while, is held off: only the
// check's own asking ends it, and a check that waited for the run would give up unanswered.
TEST_P(MediumCheck, AnIdleWriteRunGivesTheDriveUpAtOnce) {
  const CheckCase& c = GetParam();
  if (std::string(c.Medium) == "DVD+RW") MountFormatted(c.Medium);
  else Mount(c.Medium);
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] { DisableAutoFlush(d); });
  AutoFlushHeld = true;
  QueueWrites({{0, 0, 1, 1}});
  ASSERT_TRUE(InCore([&] {
    return WaitUntil([&] { return !Results().empty(); }, "the first write", [] { ThreadSleep(10); });
  }));
  ASSERT_TRUE(InCore([&] { return Cache()->InWritePass && o->InWriteMode && !o->LastCheckNowTime; }))
      << "the run idles in write mode, and no check asked yet";
  if (c.Swapped) {
    std::string error;
    ASSERT_EQ(STATUS_SUCCESS, Hardware->ChangeMedium('E', "other.img", c.Medium, &error)) << error;
  }

  DriveCheckMedium(d);

  InCore([&] {
    EXPECT_NE(0u, o->LastCheckNowTime) << "the check had the drive";
    EXPECT_FALSE(o->InWriteMode);
    EXPECT_EQ(!c.Swapped, o->MediaOpen != 0) << "a swapped disc ends the open medium";
  });
  const WriteResult first = Results()[0];
  EXPECT_EQ(kFrame, first.Done);
  EXPECT_EQ(0u, first.Aborted | first.Failed);
  if (c.Swapped) return;
  // The check left the drive as it was: the next write starts a new run and lands.
  QueueWrites({{0, kFrame, 1, 2}});
  ASSERT_TRUE(WaitForResults(2));
  EXPECT_EQ(kFrame, Results()[1].Done);
  EXPECT_EQ(Pattern(kFrame, 1), ImageBlocks(0, kFrame));
  EXPECT_EQ(Pattern(kFrame, 2), ImageBlocks(kFrame, kFrame));
}

INSTANTIATE_TEST_SUITE_P(RewritableMedia, MediumCheck,
                         ::testing::Values(CheckCase{"CdRw", "CD-RW", false}, CheckCase{"DvdPlusRw", "DVD+RW", false},
                                           CheckCase{"CdRwSwapped", "CD-RW", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
