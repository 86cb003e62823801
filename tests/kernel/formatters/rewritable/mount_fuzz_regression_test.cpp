// The mount fuzz target's harness and the inputs it ever crashed on: our own volumes of every
// medium kind mount on a medium in memory and their whole tree lists and reads, so the target
// reaches the mount's depths; and every kept input mounts, lists and reads without fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/mount_walk.h"

namespace {

using udfm::fuzz::MediumKind;

constexpr uint32_t kMediumBlocks = 65536;
// The tree the seeds hold: two folders, four files of these sizes.
constexpr size_t kTreeEntries = 6;
constexpr size_t kTreeBytes = 0 + 100 + 5000 + 40000;

class MountFuzzHarness : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Harness.Start()); }
  void TearDown() override { Harness.Stop(); }
  udfm::fuzz::MountHarness Harness;
};

TEST_F(MountFuzzHarness, OwnVolumesOfEveryKindMountAndWalkWhole) {
  for (size_t kind = 0; kind < size_t(MediumKind::Count); kind++) {
    SCOPED_TRACE(kind);
    const std::vector<uint8_t> seed = Harness.FormattedSeed(MediumKind(kind), kMediumBlocks);
    ASSERT_FALSE(seed.empty()) << "the format failed";
    const udfm::fuzz::WalkResult walked = Harness.MountAndWalk(seed.data(), seed.size());
    EXPECT_TRUE(walked.Mounted);
    EXPECT_EQ(kTreeEntries, walked.Entries);
    EXPECT_EQ(kTreeBytes, walked.Bytes);
  }
}

TEST_F(MountFuzzHarness, EveryKeptInputMountsAndWalksWithoutFault) {
  for (const auto& entry : std::filesystem::directory_iterator(UDF_MOUNT_FUZZ_REGRESSIONS)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    Harness.MountAndWalk(bytes.data(), bytes.size());
  }
}

}  // namespace
