// Entry and continuation blocks of the node write-back: their tags for the virtual block they
// live at (the writer completes them again when their packet moves), and their appending.
#include "writeback/entry_blocks.h"

#include <udf/builders/entry_builders.h>
#include <udf/builders/own_identity.h>

#include <cstring>

namespace udfa {

using namespace udf;

namespace {
// What an entry block and a continuation block are to the writer: reached through the
// allocation table, a descriptor that names its block.
constexpr ULONG kEntryKind = KIND_VIRTUAL;
constexpr ULONG kContinuationKind = KIND_VIRTUAL | KIND_DIRECTORY;

bool Extended(const UdfaVolume& Volume) { return Volume.Revision >= UDF_REVISION_200; }
}  // namespace

Extent ExtentAt(ULONG Block, ULONG Bytes, SHORT Partition) {
  Extent e{};
  e.Block = Block;
  e.SetLength(Bytes);
  e.Partition = Partition;
  return e;
}

VolumeStamp StampOf(const UdfaVolume& Volume) {
  return VolumeStamp{Volume.Revision, Volume.TagVersion, Volume.TagSerial, Volume.ZoneBias, kOwnImplementation};
}

bool AppendVirtualBlock(UdfaVolume& Volume, ULONG Virtual, const UCHAR* Block, ULONG Kind, ULONG_PTR Owner) {
  if (!Volume.Writer) return false;
  const ULONG blockSize = Volume.Layout.BlockSize;
  const Extent at = ExtentAt(Virtual, blockSize, PARTITION_VIRTUAL);
  // A node's reservation covers its copy; a block beyond it (a directory that grew since it
  // was queued) is reserved now, and a full medium says so.
  if (!Volume.Budget.Held(SPACE_NODES) && !Volume.Budget.Reserve(1, SPACE_NODES)) return false;
  if (!Volume.Budget.Views.Vat.Relocate(at, SPACE_NODES)) return false;
  AppendWrite write;
  write.At = at;
  write.Source = Block;
  write.Length = blockSize;
  write.Kind = Kind;
  write.Owner = Owner;
  return Volume.Writer->Write(write);
}

ULONG NewVirtualBlock(UdfaVolume& Volume) {
  const ULONG entry = Volume.Budget.Views.Vat.AllocateEntry();
  return entry == kFreeEntry ? kNoBlock : entry;
}

EntryBlocks::EntryBlocks(UdfaVolume& Volume, ULONG Icb, UCHAR* Block, ULONG_PTR Owner, const ULONG* OldContinuations,
                         ULONG OldCount)
    : Volume_(Volume), Current_(Icb), Block_(Block), Owner_(Owner), Old_(OldContinuations), OldCount_(OldCount) {
  if (Extended(Volume)) {
    auto* e = reinterpret_cast<ExtendedFileEntry*>(Block);
    Position_ = kExtendedEntryBytes + e->LengthOfExtendedAttributes + e->LengthOfAllocationDescriptors;
  } else {
    auto* e = reinterpret_cast<FileEntry*>(Block);
    Position_ = kFileEntryBytes + e->LengthOfExtendedAttributes + e->LengthOfAllocationDescriptors;
  }
}

EntryBlocks::~EntryBlocks() {
  Rtl::free(Continuation_);
  Rtl::free(Continuations_);
}

ULONG* EntryBlocks::DescriptorLength() {
  if (!First_) return &reinterpret_cast<AllocationExtentDescriptor*>(Block_)->LengthOfAllocationDescriptors;
  if (Extended(Volume_)) return &reinterpret_cast<ExtendedFileEntry*>(Block_)->LengthOfAllocationDescriptors;
  return &reinterpret_cast<FileEntry*>(Block_)->LengthOfAllocationDescriptors;
}

bool EntryBlocks::StartContinuation() {
  const ULONG blockSize = Volume_.Layout.BlockSize;
  const ULONG next = Count_ < OldCount_ ? Old_[Count_] : NewVirtualBlock(Volume_);
  if (next == kNoBlock) return false;
  auto* grown = static_cast<ULONG*>(Rtl::malloc((Count_ + 1) * sizeof(ULONG)));
  if (!grown) return false;
  if (Count_) std::memcpy(grown, Continuations_, Count_ * sizeof(ULONG));
  Rtl::free(Continuations_);
  Continuations_ = grown;
  Continuations_[Count_++] = next;
  Extent pointer = ExtentAt(next, blockSize, PARTITION_VIRTUAL);
  pointer.SetKind(ExtentContinuation);
  PutLongAd(Block_, &Position_, DescriptorLength(), pointer);
  if (!Finish()) return false;
  if (!Continuation_ && !(Continuation_ = static_cast<UCHAR*>(Rtl::malloc(blockSize)))) return false;
  std::memset(Continuation_, 0, blockSize);
  Block_ = Continuation_;
  First_ = false;
  Current_ = next;
  Position_ = kAllocationExtentBytes;
  return true;
}

bool EntryBlocks::Append(const Extent& E) {
  // Room for this descriptor and a continuation pointer after it must remain.
  if (Volume_.Layout.BlockSize < Position_ + 2 * kLongAdBytes && !StartContinuation()) return false;
  PutLongAd(Block_, &Position_, DescriptorLength(), E);
  return true;
}

bool EntryBlocks::Finish() {
  const ULONG blockSize = Volume_.Layout.BlockSize;
  if (Position_ < blockSize) std::memset(Block_ + Position_, 0, blockSize - Position_);
  const VolumeStamp stamp = StampOf(Volume_);
  if (First_) {
    SealEntryTags(stamp, Block_, Current_, blockSize, Extended(Volume_));
  } else {
    reinterpret_cast<AllocationExtentDescriptor*>(Block_)->PreviousAllocationExtentLocation = 0;
    SealAllocationExtent(stamp, Block_, Current_, blockSize);
  }
  if (!AppendVirtualBlock(Volume_, Current_, Block_, First_ ? kEntryKind : kContinuationKind, Owner_)) return false;
  Written_++;
  return true;
}

}  // namespace udfa
