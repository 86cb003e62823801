// Volumes of every rewritable medium that mkudffs formats, at every UDF revision it offers for
// it, holding a small tree of files that udfclient put there: volumes no code of ours touched,
// for tests that mount them and read every file back. And fuzzed variants of such volumes
// (seeded, so a failure repeats), for tests that a malformed volume never crashes a reader nor
// mounts writable.
#pragma once
#include <gtest/gtest.h>
#include <udf/ecma167.h>
#include <udf/primitives.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "udf_judges.h"

namespace testtools {

// Large enough for udfclient's write reserve (about 5,200 free blocks) beyond the tree and the
// spare area of the sparable kinds; a whole number of every kind's recording unit. The image
// is a sparse file, so it costs little disc.
constexpr uint32_t kMediaVolumeBlocks = 16384;

// One kind of volume: mkudffs's media type and revision, and the profile of the disc of ours
// an image of it is adopted as.
struct MkudffsMedium {
  std::string MediaType;  // mkudffs --media-type
  std::string Profile;    // "CD-RW", ... as the emulated recorder names its discs
  std::string Revision;   // mkudffs --udfrev ("2.01")
  bool PlainPartition = false;

  uint16_t RevisionNumber() const { return RevisionFromUdfInfo(Revision); }
  // "cdrw_201_CDRW", "dvdrw_150_DVDplusRW": a name tests can carry.
  std::string Name() const {
    std::string name = MediaType + "_" + Revision.substr(0, 1) + Revision.substr(2) + "_";
    for (char c : Profile) name += c == '+' ? std::string("plus") : c == '-' ? std::string() : std::string(1, c);
    return name;
  }
};

inline std::ostream& operator<<(std::ostream& Out, const MkudffsMedium& M) { return Out << M.Name(); }

// mkudffs's rewritable media types with the disc of ours each stands for, at every revision
// from 1.02 up that mkudffs (udftools 2.3) writes for it: not 1.02 on the sparable kinds, none
// above 2.01. mkudffs has no type for BD-RE; its plain (hard-disc) layout is the one a BD-RE
// volume has. The sparable kinds (CD-RW, DVD-RW) are not plain type-1 partitions, which 7zz
// alone reads. MkudffsOffers checks the table against the installed mkudffs.
inline const std::vector<MkudffsMedium>& MkudffsRewritableMedia() {
  static const std::vector<MkudffsMedium> media = {
      {"cdrw", "CD-RW", "1.50", false},     {"cdrw", "CD-RW", "2.00", false},
      {"cdrw", "CD-RW", "2.01", false},     {"dvdrw", "DVD-RW", "1.50", false},
      {"dvdrw", "DVD-RW", "2.00", false},   {"dvdrw", "DVD-RW", "2.01", false},
      {"dvdrw", "DVD+RW", "1.50", false},   {"dvdrw", "DVD+RW", "2.00", false},
      {"dvdrw", "DVD+RW", "2.01", false},   {"dvdram", "DVD-RAM", "1.02", true},
      {"dvdram", "DVD-RAM", "1.50", true},  {"dvdram", "DVD-RAM", "2.00", true},
      {"dvdram", "DVD-RAM", "2.01", true},  {"hd", "BD-RE", "1.02", true},
      {"hd", "BD-RE", "1.50", true},        {"hd", "BD-RE", "2.00", true},
      {"hd", "BD-RE", "2.01", true},
  };
  return media;
}
// The revisions MkudffsOffers asks mkudffs about.
constexpr const char* kMkudffsRevisions[] = {"1.02", "1.50", "2.00", "2.01", "2.50", "2.60"};

// A process-wide folder for the images made here; removed when the process ends.
inline const std::string& MediaImageFolder() {
  static TempFolder folder;
  return folder.Path;
}

inline std::string MediaImagePath(const std::string& MediaType, const std::string& Revision) {
  return MediaImageFolder() + "/" + MediaType + "_" + Revision + ".img";
}

// Formats Path with mkudffs; false when mkudffs refuses the kind at that revision.
inline bool MkudffsFormat(const std::string& Path, const std::string& MediaType, const std::string& Revision) {
  std::error_code ignored;
  std::filesystem::remove(Path, ignored);
  return RunTool("truncate -s " + std::to_string(uint64_t(kMediaVolumeBlocks) * kJudgeBlockSize) + " " +
                 ShellQuoted(Path)) &&
         RunTool("mkudffs --blocksize=" + std::to_string(kJudgeBlockSize) + " --media-type=" + MediaType +
                 " --udfrev=" + Revision + " --label=ZEVMEDIA " + ShellQuoted(Path) + " " +
                 std::to_string(kMediaVolumeBlocks));
}

// Whether the installed mkudffs formats the kind at the revision.
inline bool MkudffsOffers(const std::string& MediaType, const std::string& Revision) {
  TempFolder probe;
  return MkudffsFormat(probe.Path + "/probe.img", MediaType, Revision);
}

// The tree every media volume holds: an empty file, one small enough to live in its entry,
// files of one block, of a block and a byte, and of many blocks, names with spaces and mixed
// case, a folder two deep and an empty folder.
inline FileTree MediaSampleTree() {
  FileTree tree;
  tree.Folders = {"docs", "docs/deep", "empty folder"};
  tree.Files["readme.txt"] = PatternBytes(120, 1);
  tree.Files["zero"] = {};
  tree.Files["docs/one block.bin"] = PatternBytes(kJudgeBlockSize, 2);
  tree.Files["docs/block and a byte"] = PatternBytes(kJudgeBlockSize + 1, 3);
  tree.Files["docs/deep/large.dat"] = PatternBytes(300 * 1024 + 17, 4);
  tree.Files["docs/deep/Mixed Case.TXT"] = PatternBytes(40, 5);
  return tree;
}

// A volume made by mkudffs with the sample tree put on it by udfclient.
struct MkudffsMediaVolume {
  MkudffsMedium Medium;
  std::string ImagePath;  // shared by the process: copy it before changing it
  FileTree Tree;
};

// Makes the volume (once per media type and revision in a process); a failure and nullopt when
// a tool refuses.
inline std::optional<MkudffsMediaVolume> MakeMkudffsMediaVolume(const MkudffsMedium& Medium) {
  static std::map<std::string, bool> made;  // by image path: whether it was made
  const std::string path = MediaImagePath(Medium.MediaType, Medium.Revision);
  auto it = made.find(path);
  if (it == made.end()) {
    bool ok = MkudffsFormat(path, Medium.MediaType, Medium.Revision);
    EXPECT_TRUE(ok) << "mkudffs refused " << Medium;
    ok = ok && UdfClientPut(path, MediaSampleTree());
    it = made.emplace(path, ok).first;
  }
  if (!it->second) return std::nullopt;
  return MkudffsMediaVolume{Medium, path, MediaSampleTree()};
}

// ---- fuzzed variants ------------------------------------------------------------------------

// Limits of the fuzzing: a variant changes a few descriptors in a few places.
constexpr int kFuzzMaxDescriptorsChanged = 3;
constexpr int kFuzzMaxChangesPerDescriptor = 4;

struct FuzzedImage {
  std::vector<uint8_t> Bytes;
  std::string Changes;  // what was changed, for the message of a failing test
};

// The blocks that start with a well-formed descriptor tag: the volume structures and the file
// structures of the volume, where a reader's parsing is.
inline std::vector<uint32_t> DescriptorBlocks(const std::vector<uint8_t>& Image) {
  std::vector<uint32_t> blocks;
  const uint32_t count = uint32_t(Image.size() / kJudgeBlockSize);
  for (uint32_t b = 0; b < count; ++b) {
    udf::DescriptorTag tag;
    std::memcpy(&tag, Image.data() + size_t(b) * kJudgeBlockSize, sizeof(tag));
    const bool known = (tag.TagIdentifier >= 1 && tag.TagIdentifier <= 9) ||
                       (tag.TagIdentifier >= 256 && tag.TagIdentifier <= 266);
    if (known && tag.TagChecksum == udf::DescriptorChecksum(&tag)) blocks.push_back(b);
  }
  return blocks;
}

// Recomputes the tag's checksum and CRC, so that the change reaches the parsing behind them.
inline void ResealDescriptor(uint8_t* Block) {
  udf::DescriptorTag tag;
  std::memcpy(&tag, Block, sizeof(tag));
  if (tag.DescriptorCrcLength > kJudgeBlockSize - sizeof(tag)) tag.DescriptorCrcLength = USHORT(kJudgeBlockSize - sizeof(tag));
  tag.DescriptorCrc = udf::UdfCrc16(Block + sizeof(tag), tag.DescriptorCrcLength);
  tag.TagChecksum = udf::DescriptorChecksum(&tag);
  std::memcpy(Block, &tag, sizeof(tag));
}

// Variant Index of Image: a few descriptors changed at random, bytes flipped, and lengths,
// counts and locations set to values at the edges (0, all ones, the medium's end). Most
// variants are resealed so that tag checks pass. The same Seed and Index give the same variant.
inline FuzzedImage FuzzedVariant(const std::vector<uint8_t>& Image, uint32_t Seed, uint32_t Index) {
  FuzzedImage f{Image, ""};
  const std::vector<uint32_t> blocks = DescriptorBlocks(Image);
  EXPECT_FALSE(blocks.empty()) << "no descriptors to change";
  if (blocks.empty()) return f;
  const uint32_t imageBlocks = uint32_t(Image.size() / kJudgeBlockSize);
  const uint32_t edges[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, imageBlocks, imageBlocks - 1,
                            imageBlocks + 1, kJudgeBlockSize, kJudgeBlockSize + 1};
  std::seed_seq seeds{Seed, Index};
  std::mt19937 rng(seeds);
  const int descriptors = 1 + int(rng() % kFuzzMaxDescriptorsChanged);
  for (int d = 0; d < descriptors; ++d) {
    const uint32_t block = blocks[rng() % blocks.size()];
    uint8_t* at = f.Bytes.data() + size_t(block) * kJudgeBlockSize;
    udf::DescriptorTag tag;
    std::memcpy(&tag, at, sizeof(tag));
    // Changes fall in the descriptor's body as its CRC covers it, or the first 512 bytes.
    const uint32_t span = uint32_t(sizeof(tag)) +
                          std::min<uint32_t>(std::max<uint32_t>(tag.DescriptorCrcLength, 512), kJudgeBlockSize - sizeof(tag));
    const std::vector<uint8_t> before(at, at + kJudgeBlockSize);
    const int changes = 1 + int(rng() % kFuzzMaxChangesPerDescriptor);
    for (int c = 0; c < changes || std::memcmp(before.data(), at, kJudgeBlockSize) == 0; ++c) {
      const uint32_t offset = uint32_t(sizeof(tag)) + (rng() % (span - sizeof(tag) - 4)) / 2 * 2;
      const uint32_t kind = rng() % 3;
      if (kind == 0) {
        at[offset] ^= uint8_t(1u << (rng() % 8));
      } else if (kind == 1) {
        const uint32_t value = edges[rng() % std::size(edges)];
        std::memcpy(at + offset, &value, sizeof(value));
      } else {
        const uint16_t value = uint16_t(edges[rng() % std::size(edges)]);
        std::memcpy(at + offset, &value, sizeof(value));
      }
      f.Changes += "block " + std::to_string(block) + " (tag " + std::to_string(tag.TagIdentifier) + ") +" +
                   std::to_string(offset) + (kind == 0 ? " flip" : kind == 1 ? " u32" : " u16") + "; ";
    }
    if (rng() % 4 != 0) ResealDescriptor(at);
  }
  return f;
}

}  // namespace testtools
