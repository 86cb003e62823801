// What the mount fuzz target and its regression test share: an input made into a medium in
// memory (a header naming the medium's kind, size and write protection, then whole blocks at
// their addresses), mounted through the formatter's mount entry on a drive of the core, its
// tree listed and every file read through the drive's slots as the core calls them, then
// unmounted; and the seeds of our own formatted volumes made the same way.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory_medium.h"

namespace udfm::fuzz {

struct ImageHeader {
  uint8_t Kind;   // MediumKind, modulo their count
  uint8_t Flags;  // IMAGE_*
  uint16_t Reserved;
  uint32_t Blocks;  // the medium's capacity
};
static_assert(sizeof(ImageHeader) == 8);
enum : uint8_t { IMAGE_WRITABLE = 0x1 };

// Each block record: its address (4 bytes, little-endian), then its bytes.
constexpr size_t kRecordBytes = 4 + MemoryMedium::kBlockBytes;
// A medium is held to this many blocks (its blocks are sparse; the bitmap and sparing tables
// it implies are not).
constexpr uint32_t kMaxMediumBlocks = 1u << 21;
constexpr uint32_t kMinMediumBlocks = 512;

// The input's bytes as a medium; null when too short for a header.
std::unique_ptr<MemoryMedium> DecodeImage(const uint8_t* Data, size_t Size);
std::vector<uint8_t> EncodeImage(const MemoryMedium& Medium, uint8_t Kind, uint8_t Flags);

// Makes every descriptor tag at the start of Block (and the file identifiers that follow one
// another in a directory block) check again after a mutation.
void RepairTags(uint8_t* Block, size_t Length);

// What a walk met: whether the formatter claimed the medium, the entries listed and the bytes
// of files read.
struct WalkResult {
  bool Mounted = false;
  size_t Entries = 0;
  size_t Bytes = 0;
};

// The core started with one drive and the formatter registered; Stop undoes it all.
class MountHarness {
 public:
  bool Start();
  void Stop();
  // Mounts the input's medium, walks and reads its tree, flushes a writable mount, unmounts.
  WalkResult MountAndWalk(const uint8_t* Data, size_t Size);
  // Formats an empty medium of the kind with a small tree of folders and files, as seeds.
  std::vector<uint8_t> FormattedSeed(MediumKind Kind, uint32_t Blocks);

 private:
  void Walk(const std::u16string& Folder, int Depth, WalkResult* Result);
  void ReadFile(const std::u16string& Path, WalkResult* Result);
  bool MountMedium(MemoryMedium& Medium, bool Format);
  void Unmount();
  DRIVE Drive = nullptr;
};

}  // namespace udfm::fuzz
