// The inputs the image reader fuzz target crashed on, read again on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/volume_input.h"
#include "fuzz/volume_read.h"

namespace {

TEST(ImageReaderFuzzRegressions, EveryKeptInputIsReadOrRefused) {
  for (const auto& entry : std::filesystem::directory_iterator(IMAGE_FUZZ_REGRESSIONS)) {
    if (entry.path().filename().string().front() == '.') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), {}};
    const std::vector<uint8_t> image = image::fuzz::ImageOfInput(input.data(), input.size());
    if (!image.empty()) image::fuzz::ReadWholeVolume(image);
    SUCCEED() << entry.path();
  }
}

}  // namespace
