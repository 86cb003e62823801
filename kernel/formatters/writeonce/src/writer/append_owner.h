// What the append writer needs of the volume it writes for: address mapping, the space budget,
// the allocation table, the nodes and the user notifications. The volume object implements it;
// tests give a recording stand-in.
#pragma once
#include <udf/primitives.h>

namespace udfa {

class AppendOwner {
 public:
  // The absolute block of the medium where the extent starts; kNoBlock when it maps nowhere.
  virtual ULONG MapToAbsoluteBlock(const udf::Extent& At) = 0;
  // Copies embedded data (an extent of udf::kEmbeddedPartition) from the node's record.
  virtual bool ReadEmbedded(const udf::Extent& At, ULONG Offset, ULONG Length, void* To) = 0;
  // Takes Blocks blocks at the layout's next writable block for a commit; *First gets the first.
  virtual bool ReserveAppend(ULONG Blocks, ULONG* First) = 0;
  // The append point moved, or a write failed: the space budget is planned again.
  virtual void ReplanSpace() = 0;
  // Count virtual blocks from FirstVirtual moved from absolute blocks OldBlock.. to NewBlock..:
  // those the table still maps to the old blocks follow (one written again since lives
  // elsewhere), and the table no longer counts as unchanged.
  virtual bool SetVatEntries(ULONG FirstVirtual, ULONG Count, ULONG OldBlock, ULONG NewBlock) = 0;
  // A packet carrying the allocation table's ICB reached the medium: the table counts as
  // unchanged unless a write error since says otherwise.
  virtual void VatWritten() = 0;
  // File blocks FileBlock.. (Count) of node Node moved from OldBlock to NewBlock: the extent
  // that covers them follows.
  virtual bool MoveFileExtent(ULONG_PTR Node, ULONG FileBlock, ULONG Count, ULONG OldBlock, ULONG NewBlock) = 0;
  // File data of the node could not be written: the node is updated as damaged.
  virtual void MarkFileDamaged(ULONG_PTR Node) = 0;
  // A descriptor written at a fixed place (file entry, allocation extent) now lives at
  // absolute block Block: its tag is completed for it. Bytes is one block.
  virtual bool RetagDescriptor(UCHAR* Bytes, ULONG Block) = 0;
  // Blocks written at a fixed place without a tag of their own (the allocation table's body)
  // moved from OldBlock to NewBlock: what names them follows. False when it cannot.
  virtual bool MoveFixedBlocks(ULONG OldBlock, ULONG Count, ULONG NewBlock) = 0;
  // Sets error flags of the volume.
  virtual void RaiseVolumeError(ULONG Flags) = 0;
  virtual void NotifyUser(ULONG Code) = 0;

 protected:
  ~AppendOwner() = default;
};

// The volume's error flag for file data found in a block written at a fixed place.
constexpr ULONG kVolumeErrorMovedFixedData = 0x80;

}  // namespace udfa
