// The end of a write run while the recorder holds its last writes back for a write that may
// follow: a flush, or a file open's medium check, has them reach the disc at once, not when the
// recorder stops waiting two seconds later; the disc gets the same blocks in the same order.
#include <fscore/fs_bridge.h>
#include <runtime/thread.h>

#include <ostream>
#include <string>

#include "block_machine.h"

namespace {

constexpr ULONG kFrame = 32;
// Ten packets of 32 blocks: more than the recorder sends at full speed before it holds writes.
constexpr ULONG kBuffers = 10;
constexpr ULONGLONG kRecorderHoldMs = 2000;

enum class EndedBy { Flush, MediumCheck };
struct RunEndCase {
  const char* Name;
  const char* Medium;
  EndedBy By;
};
void PrintTo(const RunEndCase& C, std::ostream* Out) { *Out << C.Name; }

class RunEnd : public BlockMachine, public ::testing::WithParamInterface<RunEndCase> {
 protected:
  void TearDown() override {
    if (AutoFlushHeld) InCore([&] { EnableAutoFlush(Drive()); });
    BlockMachine::TearDown();
  }
  bool AutoFlushHeld = false;
};

// The core's auto-flush is held off, so that only the flush or the check ends the run. Times are
// the virtual clock's.
TEST_P(RunEnd, EndsTheRecordersHoldAtOnce) {
  const RunEndCase& c = GetParam();
  if (std::string(c.Medium) == "DVD+RW") MountFormatted(c.Medium);
  else Mount(c.Medium);
  DRIVE d = Drive();
  InCore([&] { DisableAutoFlush(d); });
  AutoFlushHeld = true;
  std::vector<Buffer> buffers;
  for (ULONG i = 0; i < kBuffers; ++i) buffers.push_back({0, i * kFrame, 1, static_cast<UCHAR>(i + 1)});
  const ULONGLONG start = InCore([] { return GetTimer(); });

  QueueWrites(buffers);
  if (c.By == EndedBy::Flush) {
    ASSERT_TRUE(WaitForResults(kBuffers));
  } else {
    DriveCheckMedium(d);
    InCore([&] {
      EXPECT_NE(0u, Layer()->LastCheckNowTime) << "the check had the drive";
      EXPECT_FALSE(Layer()->InWriteMode);
    });
    ASSERT_EQ(kBuffers, Results().size()) << "the check waited for every write of the run";
  }

  const ULONGLONG took = InCore([] { return GetTimer(); }) - start;
  EXPECT_LT(took, kRecorderHoldMs / 2) << "the run ended only when the recorder stopped waiting";
  std::vector<SentWrite> expected;
  for (ULONG i = 0; i < kBuffers; ++i) expected.push_back({i * kFrame, kFrame, false});
  EXPECT_EQ(expected, Sent());
  for (const WriteResult& r : Results()) {
    EXPECT_EQ(kFrame, r.Done) << "at " << r.Address;
    EXPECT_EQ(0u, r.Failed | r.Aborted) << "at " << r.Address;
  }
  for (ULONG i = 0; i < kBuffers; ++i)
    EXPECT_EQ(Pattern(kFrame, static_cast<UCHAR>(i + 1)), ImageBlocks(i * kFrame, kFrame)) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(RewritableMedia, RunEnd,
                         ::testing::Values(RunEndCase{"CdRwFlush", "CD-RW", EndedBy::Flush},
                                           RunEndCase{"DvdPlusRwFlush", "DVD+RW", EndedBy::Flush},
                                           RunEndCase{"CdRwMediumCheck", "CD-RW", EndedBy::MediumCheck},
                                           RunEndCase{"DvdPlusRwMediumCheck", "DVD+RW", EndedBy::MediumCheck}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
