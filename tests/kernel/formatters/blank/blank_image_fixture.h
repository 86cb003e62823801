// What the tests of the blank volume image share: the media a layout serves with their
// capacities, the image built for one, and the image written to a file as a disc holds it.
#pragma once
#include <gtest/gtest.h>
#include <nt/testhooks.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/blank_image.h"
#include "image/image_builder.h"

namespace bmfs::test {

constexpr WCHAR kVolumeText[] = u"Korvane";

struct BlankMedium {
  const char* Name;
  ULONG Key;  // the media key
  ULONG Capacity;
  bool WriteOnce;
};

// One medium of each key the layouts serve, with the capacity its drive reports.
inline const BlankMedium kBlankMedia[] = {
    {"CD-RW", 0x10, 359849, false},       {"CD-RW in a Mount Rainier drive", 0x12, 359849, false},
    {"CD-R", 0x18, 359849, true},         {"DVD+RW", 0x20, 2295104, false},
    {"DVD+RW in a Mount Rainier drive", 0x22, 2295104, false},
    {"DVD+R", 0x28, 2295104, true},       {"DVD-RW", 0x40, 2297888, false},
    {"DVD-R", 0x48, 2298496, true},       {"DVD-RAM", 0x80, 2236704, false},
    {"BD-RE", 0x100, 12219392, false},    {"BD-R", 0x108, 12219392, true},
    {"HD DVD-RW", 0x200, 7341056, false}, {"HD DVD-R", 0x408, 7341056, true},
    {"HD DVD-RAM", 0x800, 9781248, false},
};

// The revision of each medium's pair of layouts besides 2.00.
inline ULONG OlderRevision(ULONG Key) { return Key == 0x12 || Key == 0x22 ? 0x102 : 0x150; }

// Owns one built image and frees it.
struct BuiltImage {
  BlankImage* Image = nullptr;
  LONG Status = 0;
  BuiltImage(ULONG Key, ULONG Capacity, ULONG Revision, const WCHAR* Text = kVolumeText) {
    Status = BuildBlankImage(Key, Capacity, Revision, Text, &Image);
  }
  ~BuiltImage() { FreeBlankImage(Image); }
  BuiltImage(const BuiltImage&) = delete;
  BuiltImage& operator=(const BuiltImage&) = delete;

  const UCHAR* Block(ULONG At) const {
    static UCHAR zeros[kImageBlockBytes];
    const UCHAR* b = PeekImageBlock(Image, At);
    return b ? b : zeros;
  }
  template <typename T>
  const T* At(ULONG Block, ULONG Offset = 0) const {
    return reinterpret_cast<const T*>(this->Block(Block) + Offset);
  }
  USHORT TagAt(ULONG At) const { return this->At<udf::DescriptorTag>(At)->TagIdentifier; }
};

// Writes the image to Path as the disc holds it: FileBlocks blocks in all (the medium's
// capacity, or the image's end on write-once media where readers look for the last block),
// the blocks the image never touched left as holes.
inline bool WriteImageFile(const BlankImage* Image, const std::string& Path, ULONG FileBlocks) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  for (ULONG b = 0; b < Image->BlockCount; b++) {
    const UCHAR* block = PeekImageBlock(Image, b);
    if (!block) continue;
    out.seekp(std::streamoff(b) * kImageBlockBytes);
    out.write(reinterpret_cast<const char*>(block), kImageBlockBytes);
  }
  out.close();
  std::filesystem::resize_file(Path, std::uintmax_t(FileBlocks) * kImageBlockBytes);
  return bool(out);
}

}  // namespace bmfs::test
