// A disc being given a reader volume in front of its UDF packets: the track the image goes in,
// an allocation cursor, a space bitmap and a table of packet states, and the extents that carry
// data to block ranges of the disc.
#pragma once
#include <udf/ecma167.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "image/disc_device.h"

namespace image {

// Data bound for a block range: its first block (partition-relative when it has a partition
// start), blocks and bytes, and the partition reference its long descriptor names.
struct ExtentRecord {
  std::vector<uint8_t> Data;  // Blocks x 2048 bytes, zeroed, when asked for
  uint32_t Blocks = 0, First = 0, Bytes = 0;
  uint16_t TypeValue = 0xFFFF;  // 0xFFFF for type 0, 0 for type 1, 1 for types 2 and 3
  uint32_t PartitionStart = 0;

  uint32_t AbsoluteFirstBlock() const { return First + PartitionStart; }
  udf::ShortAd AsShortAd() const { return {Bytes, First}; }
  udf::ShortAd AsShortAd30() const { return {Bytes & 0x3FFFFFFF, First}; }
  udf::LongAd AsLongAd() const;
  // Writes Data at the absolute first block, packet by packet, keeping the rest of each packet.
  uint32_t WriteTo(DiscDevice& Device) const;
  // Copies Data into the device's in-memory copy of the disc's start.
  uint32_t StoreToRamImage(DiscDevice& Device) const;
  // Copies Length bytes of Data into Buffer at block (Block & 0xFFFFFF); false, copying
  // nothing, when they would pass the buffer's end.
  static bool CopyInto(std::vector<uint8_t>& Buffer, uint32_t Block, const void* Data, size_t Length);
};

class ImageDevice : public DiscDevice {
 public:
  // Version: the descriptor version written (3 for NSR03 volumes, else 2).
  ImageDevice(DriveCommands& Commands, int Drive, uint16_t Version);

  // The first track of the last session holding one: data mode 1, fixed packets of 16 or 32
  // blocks, starting on a packet boundary; the cursor goes to its start + 512. 0, else 1 with
  // the cursor at 0xFFFFFFFF.
  uint32_t FindImageStart();

  uint32_t Packet() const { return Packet_; }
  uint32_t TrackStart() const { return TrackStart_; }
  uint32_t NextAllocation() const { return Next_; }
  uint32_t PartitionStart() const { return PartitionStart_; }
  uint32_t RoundUpToPacket() const;
  void AlignCursorToPacket();
  uint32_t RoundDownToPacket(uint32_t Block) const;
  int64_t BlocksLeft() const { return int64_t(TrackSize_) - Next_; }
  uint32_t UsableBlocks() const;
  uint32_t PartitionRelative(uint32_t Block) const { return Block - PartitionStart_; }

  // Space bitmap (bit set = free) and packet states: false when memory runs out.
  bool AllocSpaceBitmap();
  bool AllocPacketTable();
  void MarkUsed(uint32_t Start, uint32_t Count);
  uint32_t CountFreeBlocks() const;
  void SetPacketState(uint32_t Block, uint8_t State);
  uint8_t PacketState(uint32_t Block) const;
  // The bitmap descriptor with its bits, which the caller sets free (1) where it may allocate.
  std::vector<uint8_t>& SpaceBitmap() { return Bitmap_; }
  const std::vector<uint8_t>& PacketTable() const { return PacketTable_; }
  void BitmapTag(uint32_t Location);
  void PacketTableTag(uint32_t Location);
  void FinishBitmapTag();
  void FinishPacketTableTag();

  std::unique_ptr<ExtentRecord> AllocateImageExtent(uint32_t Count, bool MarkUsedBlocks, bool AlignToPacket,
                                                    bool MakeBuffer);
  std::unique_ptr<ExtentRecord> NewExtentRecordAt(uint32_t Block, uint32_t Count, int Type);

  uint32_t NextFileNumber() { return Files_++; }
  uint32_t NextDirectoryNumber() { return Directories_++; }
  uint64_t NextUniqueId() { return UniqueId_++; }

  bool IsRewritableMedia() const { return Media().Flags & 0x20; }
  bool HasNoSessionValue() const { return SessionValue() == 0; }
  uint32_t MediaCapacity() const { return Media().CapacityBlocks; }
  uint32_t MediaKindConstant() const;
  bool WriteSpeedKnown() const { return DriveRecord().Flags & kDriveWriteSpeedKnown; }
  bool WriteSpeedListKnown() const { return DriveRecord().Flags & kDriveWriteSpeedListKnown; }

 private:
  uint16_t Version_;
  uint32_t Packet_ = kPacketBlocks, TrackStart_ = 0, TrackSize_ = 0;
  uint32_t Next_ = 512, PartitionStart_ = 0;
  uint32_t Files_ = 0, Directories_ = 0;
  uint64_t UniqueId_ = 16;
  std::vector<uint8_t> Bitmap_, PacketTable_;
};

}  // namespace image
