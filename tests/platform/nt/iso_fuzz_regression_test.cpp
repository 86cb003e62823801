// Inputs kept from the ISO 9660 descriptor fuzz target, parsed on every run.
#include <gtest/gtest.h>
#include <mkudffs_volume.h>

#include <filesystem>

#include "fuzz/decode_iso_descriptor.h"

namespace {

// Feeds each regular file of the ISO_FUZZ_REGRESSIONS folder, except those whose names start with
// a dot, to the descriptor decoder. No result is checked: returning is enough. An empty folder
// fails the test, which would otherwise pass without parsing anything.
TEST(IsoDescriptorFuzzRegressions, EveryKeptInputParsesWithoutFault) {
  ULONG inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ISO_FUZZ_REGRESSIONS)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    std::vector<uint8_t> bytes = testtools::ReadWholeFile(entry.path().string());
    nt::fuzz::DecodeIsoDescriptor(bytes.data(), ULONG(bytes.size()));
    inputs++;
  }
  EXPECT_GT(inputs, 0u) << "no regression inputs in " << ISO_FUZZ_REGRESSIONS;
}

}  // namespace
