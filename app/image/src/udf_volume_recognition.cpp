// Recognition of the last session's UDF volume: anchor, descriptor sequence, partitions with
// their sparing table or VAT, and the file set.
#include <udf/descriptor_reader.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "image/descriptor_library.h"
#include "image/engine_status.h"
#include "image/portable_helpers.h"
#include "image/sector_sources.h"
#include "image/udf_volume.h"
#include "udf_partition.h"

namespace image {

namespace {
constexpr uint32_t kAnchorOffsets[] = {256, 512};
// A descriptor sequence is 16 blocks at least; more than a packet's worth is not read.
constexpr uint32_t kMaxSequenceBlocks = kPacketBlocks;
constexpr uint32_t kMaxSparingTableBytes = 64 * 1024;
constexpr uint32_t kVat150TrailerBytes = 36;
constexpr uint64_t kMaxVatBytes = 64ull * 1024 * 1024;
constexpr uint8_t kVat150FileType = 0;
// A space bitmap of this size maps 256 million blocks, more than any disc holds.
constexpr uint32_t kMaxSpaceBitmapBytes = 32u * 1024 * 1024;
// Bits 30 and 31 of a short allocation descriptor's length are its extent type.
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
}  // namespace

UdfVolume::UdfVolume(DiscDevice& Device) : Device_(Device), Cache_(Device) {}
UdfVolume::~UdfVolume() = default;

uint32_t UdfVolume::PartitionStart() const { return Partitions_.empty() ? 0 : Partitions_[0].Start; }

// Out is null after a failure. The volume keeps a reference to Device, which must outlive it.
int UdfVolume::Open(DiscDevice& Device, std::unique_ptr<UdfVolume>* Out) {
  Out->reset();
  std::unique_ptr<UdfVolume> volume(new (std::nothrow) UdfVolume(Device));
  if (!volume) return kUdfNoMemory;
  if (int code = volume->Recognise()) return code;
  *Out = std::move(volume);
  return 0;
}

// The last session's start and last recorded block from the media's session and track records.
int UdfVolume::Recognise() {
  const CciMediaInfo& media = Device_.Media();
  bool located = false;
  if (Device_.ReadSessionInfo(media.LastSession) == 0 && Device_.ReadTrackInfo(media.LastTrack) == 0) {
    // A copy, because reading the session's first track below replaces the device's current track
    // record.
    const CciTrackRecord last = Device_.Track();
    if (last.State == kTrackComplete) {
      // A complete track starting at 1000 with 500 blocks ends at 1499.
      LastRecorded_ = last.Start + last.Size - 1;
    } else {
      // Without a next writable block the subtraction below would wrap.
      if (last.NextWritable == 0) return kUdfNoNextWritable;
      // With the next writable block at 5000 and 7 blocks before it to leave out, the last
      // recorded one is 4992. LoadVat looks for the VAT there.
      LastRecorded_ = last.NextWritable - last.BlocksBeforeNextWritable - 1;
    }
    if (Device_.ReadSessionInfo(last.Session) == 0 && Device_.ReadTrackInfo(Device_.Session().FirstTrack) == 0) {
      SessionStart_ = Device_.Track().Start;
      located = true;
    }
  }
  // Missing session or track records are not fatal: the search then starts from the beginning of
  // the disc.
  if (!located) SessionStart_ = 0;

  udf::ExtentAd main{}, reserve{};
  if (int code = FindAnchor(&main, &reserve)) return code;
  // The reserve sequence is read only when the main one fails. ReadSequence clears its results
  // first, so the two are never mixed.
  if (ReadSequence(main) != 0 && ReadSequence(reserve) != 0) return kUdfNoDescriptorSequence;
  // Must come before the file set is read, since its address is a partition reference and a block
  // within that partition.
  if (int code = SetUpPartitions()) return code;

  const auto* lvd = reinterpret_cast<const udf::LogicalVolumeDescriptor*>(Lvd_.data());
  const udf::LongAd fsd = lvd->LogicalVolumeContentsUse;
  std::vector<uint8_t> block;
  if (ReadLogicalBlock(fsd.ExtentLocation.PartitionReferenceNumber, fsd.ExtentLocation.LogicalBlockNumber, &block))
    return kUdfNoFileSet;
  // The tag is checked against the block number within the partition, not the disc address,
  // because that is what a file set descriptor records.
  if (!CheckDescriptorTag(block.data(), block.size(), fsd.ExtentLocation.LogicalBlockNumber, udf::TAG_FILE_SET))
    return kUdfNoFileSet;
  const auto fileSet = Load<udf::FileSetDescriptor>(block.data());
  RootIcb_ = fileSet.RootDirectoryIcb;
  // The label a writer of a new volume for this tree carries over; a malformed one is none.
  const UCHAR* field = fileSet.LogicalVolumeIdentifier;
  WCHAR label[sizeof fileSet.LogicalVolumeIdentifier];
  if (udf::ReadDstring(field, sizeof fileSet.LogicalVolumeIdentifier, label, std::size(label))) FileSetLabel_ = label;
  return 0;
}

// The anchor at 256 (or 512) after the session's start, then at those blocks of the disc.
int UdfVolume::FindAnchor(udf::ExtentAd* Main, udf::ExtentAd* Reserve) {
  std::vector<uint32_t> candidates;
  // A session at 10000 gives 10256, 10512, 256 and 512 in that order; a session at 0 gives only
  // 256 and 512, as duplicates are left out.
  for (uint32_t base : {SessionStart_, 0u})
    for (uint32_t offset : kAnchorOffsets)
      if (std::ranges::find(candidates, base + offset) == candidates.end()) candidates.push_back(base + offset);
  std::vector<uint8_t> block(kBlockSize);
  bool anyRead = false;
  for (uint32_t at : candidates) {
    if (Device_.ReadBlocks(block.data(), at, 1)) continue;
    // Tells a disc whose candidate blocks cannot be read from one that is readable but has no
    // anchor there.
    anyRead = true;
    if (!CheckDescriptorTag(block.data(), block.size(), at, udf::TAG_ANCHOR_POINTER)) continue;
    const auto avdp = Load<udf::AnchorVolumeDescriptorPointer>(block.data());
    *Main = avdp.MainVolumeDescriptorSequence;
    *Reserve = avdp.ReserveVolumeDescriptorSequence;
    Anchor_ = at;
    // An anchor before the session's start belongs to a volume that counts from the start of the
    // disc: with a session at 10000 and the anchor at 256, the start becomes 0.
    if (at < SessionStart_) SessionStart_ = 0;
    return 0;
  }
  return anyRead ? kUdfNoAnchor : kUdfAnchorUnreadable;
}

int UdfVolume::ReadSequence(const udf::ExtentAd& Extent) {
  // Clears what an earlier failed sequence left behind.
  Lvd_.clear();
  PartitionDescriptors_.clear();
  UnallocatedExtents_.clear();
  // The extent length is in bytes: 32768 gives 16 blocks, and a larger extent is cut at the limit.
  const uint32_t blocks = std::min(Extent.Length / kBlockSize, kMaxSequenceBlocks);
  std::vector<uint8_t> block(kBlockSize);
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t at = Extent.Location + i;
    // An unreadable or invalid block is passed over, so one bad block does not lose the
    // descriptors after it.
    if (Device_.ReadBlocks(block.data(), at, 1)) continue;
    const uint16_t id = Load<udf::DescriptorTag>(block.data()).TagIdentifier;
    // The block's own identifier is passed as the expected one, since a descriptor of any kind may
    // stand here.
    if (!CheckDescriptorTag(block.data(), block.size(), at, id)) continue;
    if (id == udf::TAG_TERMINATING) break;
    if (id == udf::TAG_LOGICAL_VOLUME) Lvd_ = block;
    if (id == udf::TAG_PARTITION) PartitionDescriptors_.push_back(block);
    if (id == udf::TAG_UNALLOCATED_SPACE) ReadUnallocatedExtents(block, at);
  }
  if (Lvd_.empty() || PartitionDescriptors_.empty()) return kUdfNoDescriptorSequence;
  const auto* lvd = reinterpret_cast<const udf::LogicalVolumeDescriptor*>(Lvd_.data());
  if (lvd->LogicalBlockSize != kBlockSize) return kUdfNoDescriptorSequence;
  const udf::EntityId domain = lvd->DomainIdentifier;
  // Suffix bytes 50 01 give 0x0150. LoadVat needs the revision to choose the VAT format.
  Revision_ = uint16_t(domain.IdentifierSuffix[0] | domain.IdentifierSuffix[1] << 8);
  return 0;
}

int UdfVolume::SetUpPartitions() {
  const auto* lvd = reinterpret_cast<const udf::LogicalVolumeDescriptor*>(Lvd_.data());
  udf::PartitionMapView maps[udf::kMaxPartitionMaps];
  ULONG count = 0;
  if (udf::ReadPartitionMaps(lvd, ULONG(Lvd_.size()), maps, &count) != udf::DESCRIPTOR_OK || count == 0)
    return kUdfNoDescriptorSequence;
  // One entry per map in map order, so a partition reference number is an index into Partitions_.
  Partitions_.assign(count, Partition{});
  for (ULONG i = 0; i < count; ++i) {
    Partition& p = Partitions_[i];
    p.Kind = maps[i].Kind;
    bool found = false;
    for (const auto& pd : PartitionDescriptors_) {
      const auto d = Load<udf::PartitionDescriptor>(pd.data());
      if (d.PartitionNumber != maps[i].PartitionNumber) continue;
      p.Start = d.PartitionStartingLocation;
      p.Length = d.PartitionLength;
      p.SpaceBitmap = Load<udf::PartitionHeaderDescriptor>(d.PartitionContentsUse).UnallocatedSpaceBitmap;
      found = true;
    }
    // Every map, a virtual one too, must name a partition that has a descriptor.
    if (!found) return kUdfNoDescriptorSequence;
  }
  // Sparing tables and VATs read through the partitions they lie on.
  for (ULONG i = 0; i < count; ++i) {
    if (Partitions_[i].Kind == udf::MAP_SPARABLE)
      if (int code = LoadSparingTable(Partitions_[i], maps[i].Map)) return code;
    if (Partitions_[i].Kind == udf::MAP_VIRTUAL)
      if (int code = LoadVat(Partitions_[i])) return code;
  }
  return 0;
}

int UdfVolume::LoadSparingTable(Partition& P, const uint8_t* Map) {
  const auto map = Load<udf::SparablePartitionMap>(Map);
  // A packet length of 0 falls back to the usual packet size.
  P.PacketLength = map.PacketLength ? map.PacketLength : kPacketBlocks;
  const uint32_t bytes = map.SizeOfEachSparingTable;
  // The size comes from the disc, so it is bounded before memory is allocated by it.
  if (bytes < sizeof(udf::SparingTable) || bytes > kMaxSparingTableBytes) return kUdfNoDescriptorSequence;
  // Rounded up to whole blocks because the device reads blocks; the parser below still gets the
  // exact byte count.
  std::vector<uint8_t> table(BlocksOf(bytes) * kBlockSize);
  // The tables are copies of each other: the first that reads and parses is used, even if it lists
  // no spared packet.
  for (uint32_t t = 0; t < map.NumberOfSparingTables && t < udf::kMaxSparingTables; ++t) {
    const uint32_t at = map.LocationsOfSparingTables[t];
    if (ReadRun(Device_, table.data(), at, uint32_t(BlocksOf(bytes)))) continue;
    udf::SparingTableView view;
    if (udf::ReadSparingTable(table.data(), bytes, at, &view) != udf::DESCRIPTOR_OK) continue;
    for (ULONG e = 0; e < view.Count; ++e) {
      const udf::SparingMapEntry entry = Load<udf::SparingMapEntry>(
          reinterpret_cast<const uint8_t*>(view.Entries) + size_t(e) * sizeof(udf::SparingMapEntry));
      // UDF reserves original locations from 0xFFFFFFF0 up for spare packets that are free or
      // defective, so these entries redirect nothing.
      if (entry.OriginalLocation < 0xFFFFFFF0) P.Spared.emplace_back(entry.OriginalLocation, entry.MappedLocation);
    }
    return 0;
  }
  return kUdfNoDescriptorSequence;
}

// The VAT's file entry is the last recorded block; its data maps virtual blocks to blocks of
// the partition it lies on (the first non-virtual one).
int UdfVolume::LoadVat(Partition& P) {
  const auto physical = std::ranges::find_if(Partitions_, [](const Partition& Q) { return Q.Kind != udf::MAP_VIRTUAL; });
  if (physical == Partitions_.end()) return kUdfNoDescriptorSequence;
  // The position in Partitions_ serves as the partition reference through which the VAT itself is
  // read.
  const uint16_t ref = uint16_t(physical - Partitions_.begin());
  P.Start = physical->Start;
  P.Length = physical->Length;
  // Guards the subtraction below: with the last block at 4992 and the partition at 288, the VAT
  // entry is logical block 4704.
  if (LastRecorded_ < P.Start) return kUdfNoDescriptorSequence;
  udf::LongAd icb{};
  icb.ExtentLength = kBlockSize;
  icb.ExtentLocation.LogicalBlockNumber = LastRecorded_ - P.Start;
  icb.ExtentLocation.PartitionReferenceNumber = ref;
  TreeNode vat;
  if (ReadEntry(icb, &vat)) return kUdfNoDescriptorSequence;
  const uint8_t fileType = vat.FileType;
  std::vector<uint8_t> data;
  if (ReadData(vat, &data, kMaxVatBytes)) return kUdfNoDescriptorSequence;
  size_t first = 0, end = data.size();
  if (fileType == udf::FILE_TYPE_VAT20 && Revision_ >= 0x0200) {
    if (data.size() < sizeof(udf::VatHeader)) return kUdfNoDescriptorSequence;
    // The UDF 2.00 form puts a header of stated length in front of the entries.
    first = Load<udf::VatHeader>(data.data()).LengthOfHeader;
  } else if (fileType == kVat150FileType) {
    if (data.size() < kVat150TrailerBytes) return kUdfNoDescriptorSequence;
    // The 1.50 form has its entries first and 36 bytes behind them: 436 bytes leave 400, which is
    // 100 entries.
    end = data.size() - kVat150TrailerBytes;
  } else {
    return kUdfNoDescriptorSequence;
  }
  // A header length beyond the data would make the entry count below wrap.
  if (first > end) return kUdfNoDescriptorSequence;
  // Each entry takes four bytes; a remainder of fewer is dropped.
  P.Vat.resize((end - first) / 4);
  std::memcpy(P.Vat.data(), data.data() + first, P.Vat.size() * 4);
  return 0;
}

// Only a descriptor that passes its checks and whose extents lie in its block is kept.
void UdfVolume::ReadUnallocatedExtents(const std::vector<uint8_t>& Block, uint32_t At) {
  udf::UnallocatedSpaceView view;
  // A descriptor that fails is dropped without failing the sequence, since the volume can be read
  // without it.
  if (udf::ReadUnallocatedSpace(Block.data(), ULONG(Block.size()), At, &view) != udf::DESCRIPTOR_OK) return;
  const auto* first = reinterpret_cast<const uint8_t*>(view.Extents);
  for (ULONG i = 0; i < view.Count; ++i)
    UnallocatedExtents_.push_back(Load<udf::ExtentAd>(first + size_t(i) * sizeof(udf::ExtentAd)));
}

int UdfVolume::ReadSpaceBitmap(std::vector<uint8_t>* Bits) {
  Bits->clear();
  // Only the first partition's bitmap is read; a virtual partition has none of its own.
  if (Partitions_.empty() || Partitions_[0].Kind == udf::MAP_VIRTUAL) return kUdfNoDescriptorSequence;
  const udf::ShortAd extent = Partitions_[0].SpaceBitmap;
  // Removes the extent type: 0x40000800 leaves 2048 bytes.
  const uint32_t bytes = extent.ExtentLength & kExtentLengthMask;
  // Also ends the call for a partition without a bitmap, whose length is 0.
  if (bytes < sizeof(udf::SpaceBitmapDescriptor) || bytes > kMaxSpaceBitmapBytes) return kUdfNoDescriptorSequence;
  std::vector<uint8_t> descriptor;
  descriptor.reserve(BlocksOf(bytes) * kBlockSize);
  std::vector<uint8_t> block;
  for (uint32_t i = 0; i < BlocksOf(bytes); ++i) {
    // The position is relative to the partition, hence the read through reference 0. One
    // unreadable block fails the call, and Bits stays empty.
    if (int code = ReadLogicalBlock(0, extent.ExtentPosition + i, &block)) return code;
    descriptor.insert(descriptor.end(), block.begin(), block.end());
  }
  udf::SpaceBitmapView view;
  if (udf::ReadSpaceBitmap(descriptor.data(), bytes, extent.ExtentPosition, &view) != udf::DESCRIPTOR_OK)
    return kUdfNoDescriptorSequence;
  // Only the bits are returned, without the descriptor in front, rounded up to whole bytes: 1001
  // bits take 126 bytes.
  Bits->assign(view.Bitmap, view.Bitmap + (size_t(view.Bits) + 7) / 8);
  return 0;
}

}  // namespace image
