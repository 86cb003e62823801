// Set A made to match set B: the file set, primary, logical volume and implementation use
// descriptors and the anchor at 256. Everything read passes its tag check at the block it was
// read from before it is trusted; nothing is written until both sets are whole.
#include "image/descriptor_sets.h"

#include <udf/descriptor_reader.h>
#include <udf/osta_udf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "image/descriptor_library.h"
#include "image/portable_helpers.h"
#include "udf_layout_descriptors.h"
#include "udf_partition.h"

namespace image {

namespace {
constexpr uint32_t kFirstAnchor = 256, kSecondAnchor = 512;
// The blocks from a main sequence's start in which its logical volume descriptor is looked for,
// and how far the sequences of the two sets lie apart.
constexpr uint32_t kSequenceStep = 16;
// The blocks after a set's sequence in which the other set's sequence is looked for.
constexpr uint32_t kFollowingBlocks = 32;
constexpr uint32_t kMaxSequenceBlocks = 32;
constexpr uint32_t kShortSequenceBytes = 0x8000;
constexpr uint32_t kDescriptorBytes = 512;
constexpr uint32_t kLogicalVolumeBytes102 = 446, kLogicalVolumeBytes = 504;
constexpr uint32_t kMaxSparingTableBytes = 64 * 1024;
constexpr uint32_t kUnusedSparingEntry = 0xFFFFFFFF;
constexpr uint16_t kRevision102 = 0x0102;
// The logical volume identifier inside the "*UDF LV Info" implementation use.
constexpr size_t kInfoLabel = 116, kLabelBytes = 128;

// Blocks read through the cache from First on; a block that could not be read is null. The
// pointers stay valid until the cache is flushed.
struct BlockRun {
  uint32_t First = 0;
  std::vector<const uint8_t*> Blocks;
};

BlockRun ReadBlocks(BlockCache& Cache, uint32_t First, uint32_t Count) {
  BlockRun run{First, {}};
  for (uint64_t b = First; b < uint64_t(First) + Count && b <= UINT32_MAX; ++b) {
    uint8_t* block = nullptr;
    run.Blocks.push_back(Cache.Read(uint32_t(b), &block) ? nullptr : block);
  }
  return run;
}

uint16_t TagIdOf(const uint8_t* Block) { return Load<udf::DescriptorTag>(Block).TagIdentifier; }

// From *Position on, the first block with Identifier that passes its tag check where it lies;
// *Position moves past it. -1 when there is none.
int FindTaggedBlock(const BlockRun& Run, size_t* Position, uint16_t Identifier) {
  for (size_t i = *Position; i < Run.Blocks.size(); ++i) {
    const uint8_t* b = Run.Blocks[i];
    if (b && TagIdOf(b) == Identifier && CheckDescriptorTag(b, kBlockSize, Run.First + uint32_t(i), Identifier)) {
      *Position = i + 1;
      return int(i);
    }
  }
  return -1;
}

uint16_t DomainRevision(const uint8_t* Lvd) {
  const udf::EntityId domain = Load<udf::LogicalVolumeDescriptor>(Lvd).DomainIdentifier;
  return uint16_t(domain.IdentifierSuffix[0] | domain.IdentifierSuffix[1] << 8);
}

// The entries in use of the first sparing table of the logical volume's sparable map that
// passes its checks; -1 when it has none.
int UsedSparingEntries(BlockCache& Cache, const uint8_t* Lvd) {
  udf::PartitionMapView maps[udf::kMaxPartitionMaps];
  ULONG count = 0;
  if (udf::ReadPartitionMaps(reinterpret_cast<const udf::LogicalVolumeDescriptor*>(Lvd), kBlockSize, maps, &count) !=
      udf::DESCRIPTOR_OK)
    return -1;
  for (ULONG m = 0; m < count; ++m) {
    if (maps[m].Kind != udf::MAP_SPARABLE) continue;
    const auto map = Load<udf::SparablePartitionMap>(maps[m].Map);
    const uint32_t bytes = map.SizeOfEachSparingTable;
    if (bytes < sizeof(udf::SparingTable) || bytes > kMaxSparingTableBytes) return -1;
    for (uint32_t t = 0; t < map.NumberOfSparingTables && t < udf::kMaxSparingTables; ++t) {
      const uint32_t at = map.LocationsOfSparingTables[t];
      std::vector<uint8_t> table(BlocksOf(bytes) * kBlockSize);
      if (Cache.CopyOut(table.data(), at, uint32_t(BlocksOf(bytes)))) continue;
      udf::SparingTableView view;
      if (udf::ReadSparingTable(table.data(), bytes, at, &view) != udf::DESCRIPTOR_OK) continue;
      int used = 0;
      for (ULONG e = 0; e < view.Count; ++e)
        if (Load<udf::SparingMapEntry>(reinterpret_cast<const uint8_t*>(view.Entries) +
                                       size_t(e) * sizeof(udf::SparingMapEntry))
                .OriginalLocation != kUnusedSparingEntry)
          ++used;
      return used;
    }
    return -1;
  }
  return -1;
}

// What an anchor names: its block's copy, and the logical volume descriptor found among the
// first blocks of its main sequence with that descriptor's revision and file set block.
struct AnchorSide {
  udf::AnchorVolumeDescriptorPointer Anchor{};
  const uint8_t* Lvd = nullptr;
  uint16_t Revision = 0;
  uint32_t FileSet = 0;
};

int ReadAnchorSide(BlockCache& Cache, uint32_t At, AnchorSide* Side) {
  uint8_t* block = nullptr;
  if (Cache.Read(At, &block) || !CheckDescriptorTag(block, kBlockSize, At, udf::TAG_ANCHOR_POINTER))
    return kSetsBadFormat;
  Side->Anchor = Load<udf::AnchorVolumeDescriptorPointer>(block);
  // The 16 blocks from a multiple of 16 lie in one cache page.
  const uint32_t main = Side->Anchor.MainVolumeDescriptorSequence.Location;
  if (main % kSequenceStep) return kSetsBadFormat;
  const BlockRun run = ReadBlocks(Cache, main, kSequenceStep);
  for (size_t i = 0; i < run.Blocks.size(); ++i) {
    const uint8_t* b = run.Blocks[i];
    if (!b || TagIdOf(b) != udf::TAG_LOGICAL_VOLUME) continue;
    if (!CheckDescriptorTag(b, kBlockSize, main + uint32_t(i), udf::TAG_LOGICAL_VOLUME)) return kSetsNoLogicalVolume;
    Side->Lvd = b;
    Side->Revision = DomainRevision(b);
    Side->FileSet = Load<udf::LogicalVolumeDescriptor>(b).LogicalVolumeContentsUse.ExtentLocation.LogicalBlockNumber;
    return Side->Revision ? 0 : kSetsNoLogicalVolume;
  }
  return kSetsNoLogicalVolume;
}

// One set: its two sequences as read, where its descriptors lie in the main one, its partition
// start and its file set descriptor.
struct DescriptorSet {
  bool Loaded = false;
  BlockRun Main, Reserve;
  int Primary = -1, Logical = -1, Partition = -1, ImplementationUse = -1;
  uint32_t PartitionStart = 0;
  uint32_t FileSetBlock = 0;  // of the partition
  std::vector<uint8_t> FileSet;
  uint64_t Root = 0, Stream = 0;  // the file set's two ICBs, as disc blocks
};

int LoadDescriptorSet(DescriptorSet& Set, BlockCache& Cache, const udf::ExtentAd& Main, const udf::ExtentAd& Reserve) {
  if (Set.Loaded) return kSetsBadFormat;
  const uint32_t blocks = std::min<uint32_t>(Main.Length / kBlockSize, kMaxSequenceBlocks);
  Set.Main = ReadBlocks(Cache, Main.Location, blocks);
  Set.Reserve = ReadBlocks(Cache, Reserve.Location, blocks);
  size_t at = 0;
  if ((Set.Primary = FindTaggedBlock(Set.Main, &at, udf::TAG_PRIMARY_VOLUME)) < 0) return kSetsBadFormat;
  at = 0;
  if ((Set.Logical = FindTaggedBlock(Set.Main, &at, udf::TAG_LOGICAL_VOLUME)) < 0) return kSetsBadFormat;
  at = 0;
  if ((Set.Partition = FindTaggedBlock(Set.Main, &at, udf::TAG_PARTITION)) < 0) return kSetsBadFormat;
  at = 0;
  if ((Set.ImplementationUse = FindTaggedBlock(Set.Main, &at, udf::TAG_IMPLEMENTATION_USE_VOLUME)) < 0)
    return kSetsBadFormat;
  Set.PartitionStart = Load<udf::PartitionDescriptor>(Set.Main.Blocks[Set.Partition]).PartitionStartingLocation;
  const auto lvd = Load<udf::LogicalVolumeDescriptor>(Set.Main.Blocks[Set.Logical]);
  Set.FileSetBlock = lvd.LogicalVolumeContentsUse.ExtentLocation.LogicalBlockNumber;
  const uint64_t absolute = uint64_t(Set.FileSetBlock) + Set.PartitionStart;
  if (absolute > UINT32_MAX) return kSetsBadFormat;
  uint8_t* fileSet = nullptr;
  if (Cache.Read(uint32_t(absolute), &fileSet) ||
      !CheckDescriptorTag(fileSet, kBlockSize, Set.FileSetBlock, udf::TAG_FILE_SET))
    return kSetsBadFormat;
  Set.FileSet.assign(fileSet, fileSet + kBlockSize);
  const auto fsd = Load<udf::FileSetDescriptor>(fileSet);
  Set.Root = uint64_t(fsd.RootDirectoryIcb.ExtentLocation.LogicalBlockNumber) + Set.PartitionStart;
  Set.Stream = uint64_t(fsd.SystemStreamDirectoryIcb.ExtentLocation.LogicalBlockNumber) + Set.PartitionStart;
  Set.Loaded = true;
  return 0;
}

// Repeatedly the next primary volume descriptor, a logical volume descriptor of Revision less
// than 16 blocks after it, and a terminating descriptor: the sequence's extent.
int FindSequenceAfter(const BlockRun& Run, uint16_t Revision, udf::ExtentAd* Found) {
  size_t at = 0;
  for (;;) {
    const int primary = FindTaggedBlock(Run, &at, udf::TAG_PRIMARY_VOLUME);
    if (primary < 0) return kSetsBadFormat;
    size_t next = at;
    const int logical = FindTaggedBlock(Run, &next, udf::TAG_LOGICAL_VOLUME);
    if (logical < 0 || logical - primary >= int(kSequenceStep) || DomainRevision(Run.Blocks[logical]) != Revision)
      continue;
    const int terminator = FindTaggedBlock(Run, &next, udf::TAG_TERMINATING);
    if (terminator < 0 || size_t(terminator) + 1 == Run.Blocks.size()) return kSetsBadFormat;
    const uint32_t span = uint32_t(terminator - primary);
    Found->Location = Run.First + uint32_t(primary);
    Found->Length = span >= kSequenceStep ? span * kBlockSize : kShortSequenceBytes;
    return 0;
  }
}

// Whether two copies of a sequence say the same: each block's bytes after its tag, up to the
// first terminating descriptor.
bool CompareSequences(const BlockRun& First, const BlockRun& Second, size_t Count) {
  for (size_t i = 0; i < Count; ++i) {
    const uint8_t* a = i < First.Blocks.size() ? First.Blocks[i] : nullptr;
    const uint8_t* b = i < Second.Blocks.size() ? Second.Blocks[i] : nullptr;
    if (!a || !b) return !a && !b;
    const auto tagA = Load<udf::DescriptorTag>(a), tagB = Load<udf::DescriptorTag>(b);
    if (tagA.DescriptorCrcLength != tagB.DescriptorCrcLength) return false;
    const size_t length = std::min<size_t>(tagA.DescriptorCrcLength, kBlockSize - sizeof tagA);
    if (std::memcmp(a + sizeof tagA, b + sizeof tagB, length)) return false;
    if (tagA.TagIdentifier == udf::TAG_TERMINATING) return true;
  }
  return true;
}

struct SyncWork {
  BlockCache& Cache;
  uint16_t RevisionA, RevisionB;
  AnchorSide At256, At512;
  DescriptorSet A, B;
  udf::ExtentAd FoundMain{}, FoundReserve{};  // set A's sequences when the anchor at 256 moves
};

// Block's copy with Change applied, sealed for revision A at Location and written there.
template <typename Change>
bool Rewrite(SyncWork& W, const uint8_t* Block, uint16_t Identifier, uint32_t Location, uint32_t TagLocation,
             uint32_t Length, Change Apply) {
  std::vector<uint8_t> copy(Block, Block + kBlockSize);
  Apply(copy.data());
  BuildDescriptorTag(copy.data(), Identifier, W.RevisionA, TagLocation, Length);
  return W.Cache.Write(Location, copy.data(), false) == 0;
}

// A volume descriptor of set A that differs from set B's in Bytes at Offset takes set B's, in
// the main sequence and in the reserve copy.
bool SyncVolumeDescriptor(SyncWork& W, int IndexA, int IndexB, uint16_t Identifier, size_t Offset, size_t Bytes,
                          uint32_t Length) {
  const uint8_t* a = W.A.Main.Blocks[IndexA];
  const uint8_t* b = W.B.Main.Blocks[IndexB];
  if (!std::memcmp(a + Offset, b + Offset, Bytes)) return true;
  const auto take = [&](uint8_t* Copy) { std::memcpy(Copy + Offset, b + Offset, Bytes); };
  const uint32_t main = W.A.Main.First + uint32_t(IndexA);
  if (!Rewrite(W, a, Identifier, main, main, Length, take)) return false;
  size_t at = 0;
  const int reserve = FindTaggedBlock(W.A.Reserve, &at, Identifier);
  if (reserve < 0) return true;
  const uint32_t block = W.A.Reserve.First + uint32_t(reserve);
  return Rewrite(W, a, Identifier, block, block, Length, take);
}

// Set B's two ICBs as blocks of set A's partition.
bool RelativeTo(const DescriptorSet& A, uint64_t Absolute, udf::LongAd* Icb) {
  if (Icb->ExtentLength == 0) return true;  // no such directory
  if (Absolute < A.PartitionStart || Absolute - A.PartitionStart > UINT32_MAX) return false;
  Icb->ExtentLocation.LogicalBlockNumber = uint32_t(Absolute - A.PartitionStart);
  return true;
}

int UpdateDescriptorCopies(SyncWork& W) {
  DescriptorSet& a = W.A;
  const DescriptorSet& b = W.B;
  constexpr size_t kSetId = offsetof(udf::FileSetDescriptor, FileSetIdentifier);
  constexpr size_t kSetLabel = offsetof(udf::FileSetDescriptor, LogicalVolumeIdentifier);
  constexpr size_t kSetIdBytes = sizeof(udf::FileSetDescriptor::FileSetIdentifier);
  if (std::memcmp(a.FileSet.data() + kSetId, b.FileSet.data() + kSetId, kSetIdBytes) ||
      std::memcmp(a.FileSet.data() + kSetLabel, b.FileSet.data() + kSetLabel, kLabelBytes) || a.Root != b.Root ||
      a.Stream != b.Stream) {
    auto fsd = Load<udf::FileSetDescriptor>(b.FileSet.data());
    if (!RelativeTo(a, b.Root, &fsd.RootDirectoryIcb) || !RelativeTo(a, b.Stream, &fsd.SystemStreamDirectoryIcb))
      return kSetsBadFormat;
    const auto take = [&](uint8_t* Copy) {
      std::memcpy(Copy + kSetId, b.FileSet.data() + kSetId, kSetIdBytes);
      std::memcpy(Copy + kSetLabel, b.FileSet.data() + kSetLabel, kLabelBytes);
      std::memcpy(Copy + offsetof(udf::FileSetDescriptor, RootDirectoryIcb), &fsd.RootDirectoryIcb,
                  sizeof fsd.RootDirectoryIcb);
      std::memcpy(Copy + offsetof(udf::FileSetDescriptor, SystemStreamDirectoryIcb), &fsd.SystemStreamDirectoryIcb,
                  sizeof fsd.SystemStreamDirectoryIcb);
    };
    if (!Rewrite(W, a.FileSet.data(), udf::TAG_FILE_SET, a.FileSetBlock + a.PartitionStart, a.FileSetBlock,
                 kDescriptorBytes, take))
      return kSetsBadFormat;
  }
  const uint32_t lvdBytes = W.RevisionA == kRevision102 ? kLogicalVolumeBytes102 : kLogicalVolumeBytes;
  if (!SyncVolumeDescriptor(W, a.Primary, b.Primary, udf::TAG_PRIMARY_VOLUME,
                            offsetof(udf::PrimaryVolumeDescriptor, VolumeIdentifier),
                            sizeof(udf::PrimaryVolumeDescriptor::VolumeIdentifier), kDescriptorBytes) ||
      !SyncVolumeDescriptor(W, a.Logical, b.Logical, udf::TAG_LOGICAL_VOLUME,
                            offsetof(udf::LogicalVolumeDescriptor, LogicalVolumeIdentifier), kLabelBytes, lvdBytes) ||
      !SyncVolumeDescriptor(W, a.ImplementationUse, b.ImplementationUse, udf::TAG_IMPLEMENTATION_USE_VOLUME,
                            kInfoLabel, kLabelBytes, kDescriptorBytes))
    return kSetsBadFormat;
  if (W.RevisionA != W.At256.Revision) {
    std::vector<uint8_t> anchor(kBlockSize, 0);
    udf::AnchorVolumeDescriptorPointer avdp{};
    avdp.MainVolumeDescriptorSequence = W.FoundMain;
    avdp.ReserveVolumeDescriptorSequence = W.FoundReserve;
    std::memcpy(anchor.data(), &avdp, sizeof avdp);
    if (!Rewrite(W, anchor.data(), udf::TAG_ANCHOR_POINTER, kFirstAnchor, kFirstAnchor, kDescriptorBytes,
                 [](uint8_t*) {}))
      return kSetsBadFormat;
  }
  return 0;
}

udf::ExtentAd After(const udf::ExtentAd& Extent) {
  return {0, uint32_t(std::min<uint64_t>(uint64_t(Extent.Location) + Extent.Length / kBlockSize, UINT32_MAX))};
}

int Sync(SyncWork& W) {
  for (uint32_t b = kFirstAnchor; b <= kSecondAnchor; ++b) {
    uint8_t* block = nullptr;
    if (W.Cache.Read(b, &block) && b == kSecondAnchor) return kSetsBadFormat;
  }
  if (int code = ReadAnchorSide(W.Cache, kFirstAnchor, &W.At256)) return code;
  if (int code = ReadAnchorSide(W.Cache, kSecondAnchor, &W.At512)) return code;
  if (W.At512.Revision != W.RevisionB) return kSetsBadFormat;
  if (UsedSparingEntries(W.Cache, W.At512.Lvd) < 0) return kSetsBadFormat;

  const udf::AnchorVolumeDescriptorPointer& first = W.At256.Anchor;
  const udf::AnchorVolumeDescriptorPointer& second = W.At512.Anchor;
  if (W.At256.Revision != W.At512.Revision && W.RevisionA == W.RevisionB) {
    // One revision asked for: the anchor at 256 names set B too.
    std::vector<uint8_t> anchor(kBlockSize, 0);
    std::memcpy(anchor.data(), &second, sizeof second);
    BuildDescriptorTag(anchor.data(), udf::TAG_ANCHOR_POINTER, W.RevisionB, kFirstAnchor, kDescriptorBytes);
    if (W.Cache.Write(kFirstAnchor, anchor.data(), false) || W.Cache.FlushAll()) return kSetsBadFormat;
    return 0;
  }
  if (W.At256.Revision == W.At512.Revision) {
    // Both anchors name set B: set A is looked for right after each of its sequences.
    if (second.MainVolumeDescriptorSequence.Location == 0) return kSetsBadFormat;
    const BlockRun afterMain = ReadBlocks(W.Cache, After(second.MainVolumeDescriptorSequence).Location, kFollowingBlocks);
    const BlockRun afterReserve =
        ReadBlocks(W.Cache, After(second.ReserveVolumeDescriptorSequence).Location, kFollowingBlocks);
    if (FindSequenceAfter(afterMain, W.RevisionA, &W.FoundMain) ||
        FindSequenceAfter(afterReserve, W.RevisionA, &W.FoundReserve))
      return kSetsBadFormat;
    const size_t count = std::min<size_t>(W.FoundMain.Length / kBlockSize, kMaxSequenceBlocks);
    if (!CompareSequences(ReadBlocks(W.Cache, W.FoundMain.Location, uint32_t(count)),
                          ReadBlocks(W.Cache, W.FoundReserve.Location, uint32_t(count)), count))
      return kSetsBadFormat;
    if (LoadDescriptorSet(W.A, W.Cache, W.FoundMain, W.FoundReserve)) return kSetsBadFormat;
  } else {
    // Two revisions, both wanted: the anchor at 256 must name a set of revision A of its own.
    if (first.MainVolumeDescriptorSequence.Location == second.MainVolumeDescriptorSequence.Location ||
        W.At256.FileSet == W.At512.FileSet || W.At256.Revision != W.RevisionA)
      return kSetsBadFormat;
    if (LoadDescriptorSet(W.A, W.Cache, first.MainVolumeDescriptorSequence, first.ReserveVolumeDescriptorSequence))
      return kSetsBadFormat;
  }
  if (LoadDescriptorSet(W.B, W.Cache, second.MainVolumeDescriptorSequence, second.ReserveVolumeDescriptorSequence))
    return kSetsBadFormat;
  return UpdateDescriptorCopies(W) ? kSetsBadFormat : 0;
}
}  // namespace

int SyncUdfVersions(BlockCache& Cache, uint16_t RevisionA, uint16_t RevisionB) {
  SyncWork work{Cache, RevisionA, RevisionB, {}, {}, {}, {}};
  return Sync(work);
}

int ShiftAnchorSequences(BlockCache& Cache, uint16_t TargetRevision, uint16_t CurrentRevision) {
  uint8_t* block = nullptr;
  if (Cache.Read(kFirstAnchor, &block) || !CheckDescriptorTag(block, kBlockSize, kFirstAnchor, udf::TAG_ANCHOR_POINTER))
    return kSetsBadFormat;
  auto anchor = Load<udf::AnchorVolumeDescriptorPointer>(block);
  const udf::ExtentAd main = anchor.MainVolumeDescriptorSequence;
  const uint32_t reserve = anchor.ReserveVolumeDescriptorSequence.Location;
  if (main.Length < kBlockSize || std::min(main.Location, reserve) < kSequenceStep ||
      std::max(main.Location, reserve) > UINT32_MAX - 2 * kSequenceStep)
    return kSetsBadFormat;
  const BlockRun sequence =
      ReadBlocks(Cache, main.Location, std::min<uint32_t>(main.Length / kBlockSize, kMaxSequenceBlocks));
  const auto lvd = std::ranges::find_if(sequence.Blocks, [](const uint8_t* B) {
    return B && TagIdOf(B) == udf::TAG_LOGICAL_VOLUME;
  });
  if (lvd == sequence.Blocks.end() ||
      !CheckDescriptorTag(*lvd, kBlockSize, main.Location + uint32_t(lvd - sequence.Blocks.begin()),
                          udf::TAG_LOGICAL_VOLUME) ||
      DomainRevision(*lvd) != CurrentRevision)
    return kSetsBadFormat;

  if (CurrentRevision == kRevision102) {
    // The other set's sequence is laid out as this one: its logical volume descriptor lies 16
    // blocks before this one's.
    const uint32_t lvdBlock = main.Location + uint32_t(lvd - sequence.Blocks.begin()) - kSequenceStep;
    uint8_t* target = nullptr;
    if (Cache.Read(lvdBlock, &target) || !CheckDescriptorTag(target, kBlockSize, lvdBlock, udf::TAG_LOGICAL_VOLUME) ||
        DomainRevision(target) != TargetRevision)
      return kSetsBadFormat;
  } else {
    // Moving forward leaves this set's sparing table behind: none of its entries may be in use.
    if (UsedSparingEntries(Cache, *lvd) != 0) return kSetsBadFormat;
    const uint32_t other = main.Location + kSequenceStep;
    const BlockRun next = ReadBlocks(Cache, other, kSequenceStep);
    const auto target = std::ranges::find_if(next.Blocks, [](const uint8_t* B) {
      return B && TagIdOf(B) == udf::TAG_LOGICAL_VOLUME;
    });
    if (target == next.Blocks.end() ||
        !CheckDescriptorTag(*target, kBlockSize, other + uint32_t(target - next.Blocks.begin()),
                            udf::TAG_LOGICAL_VOLUME) ||
        DomainRevision(*target) != TargetRevision)
      return kSetsBadFormat;
  }
  const int32_t step = CurrentRevision == kRevision102 ? -int32_t(kSequenceStep) : int32_t(kSequenceStep);
  anchor.MainVolumeDescriptorSequence.Location += step;
  anchor.ReserveVolumeDescriptorSequence.Location += step;
  RefreshDescriptorTag(&anchor.Tag);
  std::vector<uint8_t> written(block, block + kBlockSize);
  std::memcpy(written.data(), &anchor, sizeof anchor);
  return Cache.Write(kFirstAnchor, written.data(), false) ? kSetsBadFormat : 0;
}

}  // namespace image
