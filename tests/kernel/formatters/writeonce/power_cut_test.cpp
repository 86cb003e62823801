// The power goes while a write-once volume is written back: the recorder stops mid write (the
// disc taken out part way, as far as the disc can tell), everything the drivers held is lost,
// and the machine boots again with the disc. The volume mounts at the last table that reached
// the disc whole, udfinfo accepts it, and every file whose close and the write-back after it
// returned before the cut reads back whole. Twenty-five runs on each medium, each its own seed
// so that a failing run repeats on its own: a CD-R (variable packets with link blocks), a DVD+R,
// a BD-R and an HD DVD-R (packets of 32 blocks).
#include <map>
#include <random>
#include <tuple>

#include "write_once_machine.h"

namespace {

using namespace udfa_test;

constexpr int kRunsPerMedium = 25;
constexpr int kFiles = 12;
constexpr int kFilesBeforeTheCut = 3;
// The cut comes within this many written blocks once armed: the files after it write more than
// this, so most runs are cut part way through a write-back.
constexpr uint32_t kCutWithinBlocks = 400;
constexpr size_t kLargestFile = 120 * 1024;

using CutRun = std::tuple<const char*, int>;

class PowerCut : public WriteOnceMachine, public testing::WithParamInterface<CutRun> {
 protected:
  // The write-back a program's data waits for on a write-once disc: the changed entries and a
  // new table, as the drive's rewind writes them.
  bool WriteBack() {
    return InCore([&] { return Drive()->Rewind(Drive()) != FALSE; });
  }
};

TEST_P(PowerCut, VolumeMountsAtItsLastTableAndEveryWrittenBackFileReadsBack) {
  const auto [medium, seed] = GetParam();
  std::mt19937 rng(uint32_t(seed) + 1);
  FormatBlank(medium);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(CreateDir(u"\\BURST"));

  std::map<std::u16string, Bytes> kept;
  uint32_t cut = 0;
  for (int i = 0; i < kFiles && Recorder()->HasMedium(); ++i) {
    // The first files are written back before the cut is armed, so that every run has some.
    if (i == kFilesBeforeTheCut) {
      cut = rng() % kCutWithinBlocks;
      Recorder()->InjectRemovalDuringWrite(cut);
    }
    const std::u16string name = (i % 3 ? u"\\BURST\\F" : u"\\F") + std::u16string(1, char16_t(u'A' + i));
    const Bytes bytes = testtools::PatternBytes(rng() % 4 ? rng() % 8192 : rng() % kLargestFile, uint8_t(rng()));
    DRIVE_FILE file = Create(name);
    bool put = file != nullptr;
    if (put) {
      put = SetSize(file, bytes.size()) && Write(file, 0, bytes.data(), ULONG(bytes.size()));
      Close(file);
    }
    put = put && WriteBack();
    if (i < kFilesBeforeTheCut) {
      ASSERT_TRUE(put) << i;
    }
    // Only a write-back that returned with the disc still in the drive came before the cut.
    if (put && Recorder()->HasMedium()) kept[name] = bytes;
  }
  // A run the cut did not reach ends with the power going all the same.
  if (Recorder()->HasMedium()) Recorder()->RemoveMedium();

  PowerCycle();
  ASSERT_FALSE(HasFatalFailure());
  Mount(medium);
  ASSERT_FALSE(HasFatalFailure());
  StartDriver();
  ASSERT_EQ(ULONG(FORMATTER_ATTACHED), Offer()) << "cut after " << cut << " blocks";
  for (const auto& [name, bytes] : kept)
    EXPECT_EQ(bytes, ReadBack(name)) << std::string(name.begin(), name.end()) << "; cut after " << cut << " blocks";
  // The disc as far as the table the mount found, as a reader of the disc finds it.
  testtools::TempFolder out;
  const testtools::UdfInfoReport info = testtools::UdfInfo(TakeOut(out));
  EXPECT_TRUE(info.Accepted) << info.Output << "; cut after " << cut << " blocks";
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut,
                         testing::Combine(testing::Values("CD-R", "DVD+R", "BD-R", "HD DVD-R"),
                                          testing::Range(0, kRunsPerMedium)),
                         [](const auto& Info) {
                           return ProfileTestName(std::get<0>(Info.param)) + "_" + std::to_string(std::get<1>(Info.param));
                         });

}  // namespace
