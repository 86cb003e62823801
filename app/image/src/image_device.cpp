/*
 * Lays out a packet-written disc image: finds the track to write, hands out extents from a moving
 * cursor and keeps the two tables that describe the partition. FindImageStart must succeed first,
 * as it sets the packet size and track bounds that the arithmetic divides by and counts from.
 * AlignCursorToPacket then fixes PartitionStart_, on which the size of both tables rests, so it
 * comes before the Alloc calls. ExtentRecord carries a placed run with its data and writes it to
 * the disc or to a RAM image.
 */
#include "image/image_device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/descriptor_library.h"
#include "image/disc_transfers.h"
#include "image/engine_status.h"
#include "image/portable_helpers.h"
#include "image/reader_image.h"

namespace image {

namespace {
constexpr uint32_t kFirstAllocation = 512, kAfterFirstAllocation = 1536;
constexpr uint32_t kImageDataMode = 1;
constexpr uint32_t kReservedAfterPartition = 258;
constexpr uint32_t kBitmapHeader = 24, kPacketTableHeader = 28;
constexpr uint16_t kSpaceBitmapTag = 264, kPacketTableTagId = 0xFF77;
constexpr uint8_t kPacketStateUnused = 15;
constexpr uint32_t kNoCursor = 0xFFFFFFFF;

uint32_t WholeBlocks(uint32_t Bytes) { return uint32_t(BlocksOf(Bytes) * kBlockSize); }
}  // namespace

udf::LongAd ExtentRecord::AsLongAd() const {
  udf::LongAd ad{};
  // In ECMA 167 the top two bits of an extent length are its type; masking them off leaves type 0,
  // recorded and allocated, and 30 bits of byte count.
  ad.ExtentLength = Bytes & 0x3FFFFFFF;
  ad.ExtentLocation.LogicalBlockNumber = First;
  ad.ExtentLocation.PartitionReferenceNumber = TypeValue;
  return ad;
}

uint32_t ExtentRecord::WriteTo(DiscDevice& Device) const {
  if (Data.size() < size_t(Blocks) * kBlockSize) return kStatusMissingArgument;
  const bool flushEach = !(Device.Media().Flags & kMediaNoCacheFlush2);
  for (uint32_t done = 0; done < Blocks;) {
    const uint32_t block = AbsoluteFirstBlock() + done;
    // Each piece stops at a packet boundary, so WriteUnaligned merges at most one packet per call:
    // with 32-block packets, 70 blocks from 40 go out as 24, 32 and 14.
    const uint32_t count = std::min(Blocks - done, kPacketBlocks - block % kPacketBlocks);
    if (uint32_t s = WriteUnaligned(Device, block, count, Data.data() + size_t(done) * kBlockSize)) return s;
    if (flushEach)
      if (uint32_t s = Device.FlushCache()) return s;
    done += count;
  }
  return 0;
}

bool ExtentRecord::CopyInto(std::vector<uint8_t>& Buffer, uint32_t Block, const void* Data, size_t Length) {
  constexpr uint32_t kBlockMask = 0xFFFFFF;
  // Only the low 24 bits of Block count. The room left is compared by subtraction, which can't
  // wrap once the offset is known to fit.
  const size_t at = size_t(Block & kBlockMask) * kBlockSize;
  if (at > Buffer.size() || Length > Buffer.size() - at) return false;
  std::memcpy(Buffer.data() + at, Data, Length);
  return true;
}

uint32_t ExtentRecord::StoreToRamImage(DiscDevice& Device) const {
  if (Data.size() < size_t(Blocks) * kBlockSize) return kStatusMissingArgument;
  return StoreImageBlocks(Device, AbsoluteFirstBlock(), Blocks, Data.data());
}

ImageDevice::ImageDevice(DriveCommands& Commands, int Drive, uint16_t Version)
    : DiscDevice(Commands, Drive), Version_(Version) {}

uint32_t ImageDevice::FindImageStart() {
  Next_ = kNoCursor;
  if (RefreshMediaInfo()) return 1;
  uint32_t session = Media().LastSession;
  if (ReadSessionInfo(session)) return 1;
  // A last session without a usable track range is passed over for the one before it.
  if (Session().FirstTrack == 0 || Session().FirstTrack > Session().LastTrack) {
    if (session <= 1 || ReadSessionInfo(--session)) return 1;  // a single session has nothing before it
  }
  if (ReadTrackInfoRounded(Session().FirstTrack)) return 1;
  const CciTrackRecord& t = Track();
  if (t.DataMode != kImageDataMode || (t.PacketSize != 16 && t.PacketSize != 32) || t.Start % kPacketBlocks) return 1;
  Packet_ = t.PacketSize;
  TrackStart_ = t.Start;
  TrackSize_ = t.Size;
  Next_ = t.Start + kFirstAllocation;
  return 0;
}

uint32_t ImageDevice::RoundUpToPacket() const {
  // The packet grid is counted from the track's start, not from block 0: with TrackStart_ 0 and
  // Packet_ 32, cursor 1000 is 8 blocks in and moves to 1024.
  const uint32_t into = (Next_ - TrackStart_) % Packet_;
  return into ? Next_ + Packet_ - into : Next_;
}

void ImageDevice::AlignCursorToPacket() { Next_ = PartitionStart_ = RoundUpToPacket(); }

uint32_t ImageDevice::RoundDownToPacket(uint32_t Block) const { return Block - (Block - TrackStart_) % Packet_; }

uint32_t ImageDevice::UsableBlocks() const {
  // The 64-bit sum keeps the check from wrapping, and the subtraction below relies on it. With
  // TrackSize_ 10000, PartitionStart_ 544 and 32-block packets, 9198 blocks remain after the
  // reserve, which is 287 whole packets or 9184 blocks.
  if (TrackSize_ < uint64_t(PartitionStart_) + kReservedAfterPartition) return 0;
  return Packet_ * ((TrackSize_ - PartitionStart_ - kReservedAfterPartition) / Packet_);
}

bool ImageDevice::AllocSpaceBitmap() {
  const uint32_t bits = UsableBlocks();
  try {
    Bitmap_.assign(WholeBlocks(bits / 8 + kBitmapHeader), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Nothing is lost in the division, since bits is a multiple of a packet of 16 or 32. The buffer
  // starts at zero, which reads as every block used.
  const uint32_t bytes = bits / 8;
  std::memcpy(&Bitmap_[16], &bits, 4);
  std::memcpy(&Bitmap_[20], &bytes, 4);
  return true;
}

bool ImageDevice::AllocPacketTable() {
  try {
    PacketTable_.assign(WholeBlocks(UsableBlocks() / Packet_ / 2 + kPacketTableHeader), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ImageDevice::MarkUsed(uint32_t Start, uint32_t Count) {
  const uint64_t bits = UsableBlocks();
  if (Bitmap_.empty()) return;
  for (uint64_t b = Start; b < uint64_t(Start) + Count && b < bits; ++b)
    Bitmap_[kBitmapHeader + b / 8] &= uint8_t(~(1u << (b % 8)));
}

uint32_t ImageDevice::CountFreeBlocks() const {
  if (Bitmap_.empty()) return 0;
  uint32_t bits, bytes;
  std::memcpy(&bits, &Bitmap_[16], 4);
  std::memcpy(&bytes, &Bitmap_[20], 4);
  uint32_t free = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    // Bits past the end in a partly used last byte must not count: with 20 bits in 3 bytes, the
    // last mask is 0x0F.
    const uint8_t mask = (i + 1 == bytes && bits % 8) ? uint8_t((1u << (bits % 8)) - 1) : 0xFF;
    free += uint32_t(__builtin_popcount(Bitmap_[kBitmapHeader + i] & mask));
  }
  return free;
}

void ImageDevice::SetPacketState(uint32_t Block, uint8_t State) {
  const uint64_t packet = PartitionRelative(Block) / Packet_;
  const size_t at = kPacketTableHeader + packet / 2;
  if (Block < PartitionStart_ || at >= PacketTable_.size()) return;
  const uint8_t old = PacketState(Block);
  const int shift = packet % 2 ? 4 : 0;
  PacketTable_[at] = uint8_t((PacketTable_[at] & ~(0xF << shift)) | ((State & 0xF) << shift));
  uint32_t count;
  std::memcpy(&count, &PacketTable_[20], 4);
  // The count at offset 20 changes only when a packet enters or leaves state 15, so setting the
  // same state twice doesn't count it twice.
  if (old == kPacketStateUnused && (State & 0xF) != kPacketStateUnused) ++count;
  if (old != kPacketStateUnused && (State & 0xF) == kPacketStateUnused && count) --count;
  std::memcpy(&PacketTable_[20], &count, 4);
}

uint8_t ImageDevice::PacketState(uint32_t Block) const {
  const uint64_t packet = PartitionRelative(Block) / Packet_;
  const size_t at = kPacketTableHeader + packet / 2;
  if (Block < PartitionStart_ || at >= PacketTable_.size()) return kPacketStateUnused;
  return uint8_t(PacketTable_[at] >> (packet % 2 ? 4 : 0)) & 0xF;
}

void ImageDevice::BitmapTag(uint32_t Location) {
  if (!Bitmap_.empty())
    InitDescriptorTag(reinterpret_cast<udf::DescriptorTag*>(Bitmap_.data()), kSpaceBitmapTag, Version_, 1, Location);
}
void ImageDevice::PacketTableTag(uint32_t Location) {
  if (!PacketTable_.empty())
    InitDescriptorTag(reinterpret_cast<udf::DescriptorTag*>(PacketTable_.data()), kPacketTableTagId, Version_, 1,
                      Location);
}
namespace {
// Both tables are sealed with a CRC of nothing: readers check their tags, not their bits.
void SealWithoutCrc(std::vector<uint8_t>& Descriptor) {
  if (Descriptor.empty()) return;
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(Descriptor.data());
  tag->DescriptorCrcLength = 0;
  tag->DescriptorCrc = 0;
  // The tag's checksum covers the CRC fields, so it is computed after they are cleared.
  SetTagChecksum(tag);
}
}  // namespace

void ImageDevice::FinishBitmapTag() { SealWithoutCrc(Bitmap_); }
void ImageDevice::FinishPacketTableTag() { SealWithoutCrc(PacketTable_); }

std::unique_ptr<ExtentRecord> ImageDevice::AllocateImageExtent(uint32_t Count, bool MarkUsedBlocks, bool AlignToPacket,
                                                               bool MakeBuffer) {
  if (AlignToPacket) Next_ = RoundUpToPacket();
  std::unique_ptr<ExtentRecord> e(new (std::nothrow) ExtentRecord);
  if (!e) return nullptr;
  e->First = PartitionRelative(Next_);
  e->Blocks = Count;
  e->Bytes = Count * kBlockSize;
  e->TypeValue = 0;
  e->PartitionStart = PartitionStart_;
  if (MakeBuffer) {
    try {
      e->Data.assign(size_t(Count) * kBlockSize, 0);
    } catch (const std::bad_alloc&) {
      // Returns before the bitmap or the cursor moves on; an alignment asked for has already been
      // applied.
      return nullptr;
    }
  }
  if (MarkUsedBlocks) MarkUsed(e->First, Count);
  // An extent taken at block 512 sends the cursor to 1536 whatever Count is; from elsewhere it
  // advances by Count.
  Next_ = Next_ == kFirstAllocation ? kAfterFirstAllocation : Next_ + Count;
  return e;
}

std::unique_ptr<ExtentRecord> ImageDevice::NewExtentRecordAt(uint32_t Block, uint32_t Count, int Type) {
  std::unique_ptr<ExtentRecord> e(new (std::nothrow) ExtentRecord);
  if (!e) return nullptr;
  e->Blocks = Count;
  e->Bytes = Count * kBlockSize;
  // Type 1 means partition 0 with a partition-relative block; type 0 gets 0xFFFF and other types
  // 1, both keeping Block as passed. Neither cursor nor bitmap is touched.
  e->TypeValue = Type == 0 ? 0xFFFF : Type == 1 ? 0 : 1;
  if (Type == 1) {
    e->First = PartitionRelative(Block);
    e->PartitionStart = PartitionStart_;
  } else {
    e->First = Block;
  }
  return e;
}

uint32_t ImageDevice::MediaKindConstant() const {
  const uint32_t flags = Media().Flags;
  if (flags & 0x08) return 493;
  if (flags & (kMediaManyTracks1 | kMediaManyTracks2)) return 496;
  return 360;
}

}  // namespace image
