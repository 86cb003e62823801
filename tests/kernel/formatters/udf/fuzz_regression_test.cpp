// Every input the descriptor fuzz target ever crashed on stays here, decoded on every run.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/decode_any_descriptor.h"
#include "mkudffs_volume.h"

namespace udf {
namespace {

TEST(DescriptorFuzzRegressions, EveryKeptInputDecodesWithoutFault) {
  ULONG inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(UDF_FUZZ_REGRESSIONS)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    std::vector<uint8_t> bytes = testtools::ReadWholeFile(entry.path().string());
    fuzz::DecodeAnyDescriptor(bytes.data(), ULONG(bytes.size()));
    inputs++;
  }
  EXPECT_GT(inputs, 0u) << "no regression inputs in " << UDF_FUZZ_REGRESSIONS;
}

}  // namespace
}  // namespace udf
