// A screenshot in the X window dump format (what xwd writes), read as 0x00RRGGBB pixels. Only
// the true-colour form of 32 bits a pixel that a 24-bit display gives is read.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct XwdPicture {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // rows top down
};

// False, with the reason, for a file that is not such a dump.
inline bool ReadXwd(const std::string& Path, XwdPicture* Out, std::string* Why) {
  constexpr size_t kHeaderWords = 25, kColourEntrySize = 12;
  constexpr uint32_t kVersion = 7, kZPixmap = 2, kBitsPerPixel = 32, kLsbFirst = 0;
  std::ifstream file(Path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto word = [&](size_t i) {  // the header is big-endian
    const uint8_t* p = bytes.data() + 4 * i;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  if (bytes.size() < 4 * kHeaderWords) return *Why = "shorter than its header", false;
  const uint32_t headerSize = word(0), format = word(2), width = word(4), height = word(5), byteOrder = word(7),
                 bitsPerPixel = word(11), bytesPerLine = word(12), red = word(14), green = word(15), blue = word(16),
                 colours = word(19);
  if (word(1) != kVersion || format != kZPixmap || bitsPerPixel != kBitsPerPixel || byteOrder != kLsbFirst ||
      red != 0xFF0000 || green != 0xFF00 || blue != 0xFF)
    return *Why = "not a 32-bit true-colour dump", false;
  const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * kColourEntrySize;
  if (bytesPerLine < width * 4 || start + uint64_t(bytesPerLine) * height > bytes.size())
    return *Why = "shorter than its pixels", false;
  Out->Width = int(width);
  Out->Height = int(height);
  Out->Pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = bytes.data() + start + uint64_t(y) * bytesPerLine + 4 * x;
      Out->Pixels[size_t(y) * width + x] = (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
  return true;
}
