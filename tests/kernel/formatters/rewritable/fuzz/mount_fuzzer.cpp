// libFuzzer target: a mutated volume image mounted through the rewritable formatter on a medium
// in memory, its tree listed and its files read (mount_walk.h has the input's layout). The
// mutator works at the image's level: a block's bytes, a field inside a descriptor (tags made
// to check again, so that the mutation reaches the readers behind the tag check), a block
// moved or dropped, the medium's kind and size. With UDF_MOUNT_FUZZ_SEEDS set to a folder it
// writes volumes of our own format of every medium kind there as seeds, and stops.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "mount_walk.h"

using namespace udfm::fuzz;

extern "C" size_t LLVMFuzzerMutate(uint8_t* Data, size_t Size, size_t MaxSize);

namespace {

MountHarness g_Harness;
constexpr uint32_t kSeedBlocks = 65536;
constexpr const char* kSeedNames[] = {"own-cdrw", "own-dvdrw", "own-dvdplusrw", "own-dvdram", "own-bdre"};
static_assert(sizeof(kSeedNames) / sizeof(kSeedNames[0]) == size_t(MediumKind::Count));

void WriteSeeds(const char* Folder) {
  for (size_t kind = 0; kind < size_t(MediumKind::Count); kind++) {
    std::vector<uint8_t> seed = g_Harness.FormattedSeed(MediumKind(kind), kSeedBlocks);
    if (seed.empty()) {
      fprintf(stderr, "no seed for %s: the format failed\n", kSeedNames[kind]);
      continue;
    }
    std::ofstream(std::string(Folder) + "/" + kSeedNames[kind], std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
  }
}

// Values that sit on the edges of what the readers check.
constexpr uint32_t kEdgeValues[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FF, 0x800, 0x801, 0xFFFF, 0x10000,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF, 256, 257, 512};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!g_Harness.Start()) abort();
  if (const char* folder = getenv("UDF_MOUNT_FUZZ_SEEDS")) {
    WriteSeeds(folder);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  g_Harness.MountAndWalk(Data, Size);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* Data, size_t Size, size_t MaxSize, unsigned int Seed) {
  std::minstd_rand random(Seed);
  size_t records = Size >= sizeof(ImageHeader) ? (Size - sizeof(ImageHeader)) / kRecordBytes : 0;
  if (!records) return LLVMFuzzerMutate(Data, Size, MaxSize);
  uint8_t* record = Data + sizeof(ImageHeader) + random() % records * kRecordBytes;
  uint8_t* block = record + 4;
  const size_t blockBytes = MemoryMedium::kBlockBytes;
  bool repair = random() % 8 != 0;
  switch (random() % 8) {
    case 0: {  // the medium: kind, write protection, size
      ImageHeader header;
      std::memcpy(&header, Data, sizeof(header));
      if (random() % 2) header.Kind = uint8_t(random());
      if (random() % 2) header.Flags ^= IMAGE_WRITABLE;
      if (random() % 2) header.Blocks = uint32_t(header.Blocks + int32_t(random() % 65) - 32);
      std::memcpy(Data, &header, sizeof(header));
      return Size;
    }
    case 1: {  // a block moved to another address, near its own or anywhere
      uint32_t address;
      std::memcpy(&address, record, 4);
      address = random() % 2 ? address + int32_t(random() % 33) - 16 : uint32_t(random() % kSeedBlocks);
      std::memcpy(record, &address, 4);
      return Size;
    }
    case 2: {  // a block dropped: its address reads as zeros
      uint8_t* last = Data + sizeof(ImageHeader) + (records - 1) * kRecordBytes;
      if (record != last) std::memmove(record, last, kRecordBytes);
      return Size - kRecordBytes;
    }
    case 3: {  // a field of a descriptor set to an edge value
      size_t offset = random() % (blockBytes / 4) * 4;
      uint32_t value = kEdgeValues[random() % (sizeof(kEdgeValues) / sizeof(kEdgeValues[0]))];
      size_t width = random() % 3;  // 1, 2 or 4 bytes
      std::memcpy(block + offset, &value, size_t(1) << width);
      break;
    }
    case 4: {  // a few bytes inside the descriptor's first part, where its fields are
      size_t window = 64;
      size_t offset = random() % 2 ? 16 + random() % 240 : random() % (blockBytes - window);
      LLVMFuzzerMutate(block + offset, window, window);
      break;
    }
    default: {  // the whole block's bytes
      size_t got = LLVMFuzzerMutate(block, blockBytes, blockBytes);
      if (got < blockBytes) std::memset(block + got, 0, blockBytes - got);
      break;
    }
  }
  if (repair) RepairTags(block, blockBytes);
  return Size;
}
