// Entry blocks on the medium: their tags, their allocation descriptors continued in allocation
// extent descriptors, and the writes and allocations the entry writers make.
#include <cstring>

#include "entries/entry_layout.h"
#include "structures/structure_writers.h"

namespace udfm {

using namespace udf;

namespace {
// The returned pointer lies inside Block, so a change through it edits the descriptor in place and
// must come before the block is sealed.
ULONG* DescriptorLengthField(UdfVolume& Volume, UCHAR* Block, bool First) {
  if (!First) return &reinterpret_cast<AllocationExtentDescriptor*>(Block)->LengthOfAllocationDescriptors;
  if (Volume.Revision < UDF_REVISION_200) return &reinterpret_cast<FileEntry*>(Block)->LengthOfAllocationDescriptors;
  return &reinterpret_cast<ExtendedFileEntry*>(Block)->LengthOfAllocationDescriptors;
}
}  // namespace

void SealEntryBlock(UdfVolume& Volume, UCHAR* Block, ULONG Location, bool First) {
  if (!First) {
    SealAllocationExtent(StampOf(Volume), Block, Location, Volume.BlockBytes);
    return;
  }
  SealEntryTags(StampOf(Volume), Block, Location, Volume.BlockBytes, Volume.Revision >= UDF_REVISION_200);
}

bool WriteExtentBytes(UdfVolume& Volume, const Extent& At, const void* Bytes, ULONG Count, ULONG Owner) {
  if (!Volume.Writer || !Count) return false;
  ULONG whole = RoundUpToBlock(Count, Volume.BlockBytes);
  // Rounding a Count close to 4 GiB up to a whole block can wrap to a smaller number, which is
  // refused.
  if (whole < Count) return false;
  Extent over = At;
  over.LengthAndKind = 0;
  over.SetLength(whole);
  ExtentStream* stream = Volume.Writer->OpenStream(over, true, WRITE_KIND_ENTRY, Owner);
  if (!stream) return false;
  bool ok = stream->Write(0, Count, Bytes);
  // With 2048-byte blocks, a Count of 3000 gives a whole of 4096, so this second write covers the
  // 1096 bytes from offset 3000.
  if (ok && whole > Count) ok = stream->Write(Count, whole - Count, nullptr);
  return stream->Close(ok);
}

bool AllocateBlocks(UdfVolume& Volume, SHORT Partition, ULONG Bytes, bool Partial, Extent* Out) {
  // A negative partition is refused before the cast, which would turn -1 into 0xFFFFFFFF.
  PartitionSpace* space = Partition >= 0 ? FindPartition(Volume.PartitionList, ULONG(Partition)) : nullptr;
  if (!space) return false;
  // Without Partial the allocator gets no place to report a shorter length, so the extent keeps
  // the full request.
  ULONG first = 0, got = Bytes;
  if (!space->AllocateExtents(Bytes, &first, Partial ? &got : nullptr, SPACE_METADATA)) return false;
  *Out = Extent{};
  Out->Block = first;
  Out->SetLength(got);
  Out->Partition = Partition;
  return true;
}

EntryBlocks::EntryBlocks(UdfVolume& Volume, const Extent& Icb, UCHAR* Buffer, ULONG Owner)
    : Volume_(Volume), Current_(Icb), Block_(Buffer), Owner_(Owner) {
  LengthOfDescriptors = DescriptorLengthField(Volume, Buffer, true);
  ULONG header = Volume.Revision < UDF_REVISION_200 ? kFileEntryBytes : kExtendedEntryBytes;
  ULONG attributes = Volume.Revision < UDF_REVISION_200
                         ? reinterpret_cast<FileEntry*>(Buffer)->LengthOfExtendedAttributes
                         : reinterpret_cast<ExtendedFileEntry*>(Buffer)->LengthOfExtendedAttributes;
  // Filling resumes behind descriptors already in Buffer, so the entry header and its length
  // fields must be built before construction.
  Position_ = header + attributes + *LengthOfDescriptors;
}

EntryBlocks::~EntryBlocks() {
  Rtl::free(Continuation_);
  NewBlocks.Clear();
}

// The old block gets its pointer and is written while Block_, Current_ and First_ still describe
// it; only then do they move on. Later continuations reuse one buffer, so clearing it any earlier
// would lose unwritten descriptors.
bool EntryBlocks::StartContinuation() {
  Extent next;
  if (!AllocateBlocks(Volume_, Current_.Partition, Volume_.BlockBytes, false, &next)) return false;
  if (!NewBlocks.PushBack(next)) return false;
  Extent pointer = next;
  // Only the copy is marked as a continuation; the extent in NewBlocks and Current_ keeps its own
  // kind.
  pointer.SetKind(ExtentContinuation);
  LongAd ad = ExtentToLongAd(pointer);
  std::memcpy(Block_ + Position_, &ad, sizeof(ad));
  Position_ += kLongAdBytes;
  *LengthOfDescriptors += kLongAdBytes;
  if (!Finish()) return false;
  if (!Continuation_ && !(Continuation_ = static_cast<UCHAR*>(Rtl::malloc(Volume_.BlockBytes)))) return false;
  std::memset(Continuation_, 0, Volume_.BlockBytes);
  Block_ = Continuation_;
  First_ = false;
  Current_ = next;
  LengthOfDescriptors = DescriptorLengthField(Volume_, Block_, false);
  Position_ = kAllocationExtentBytes;
  return true;
}

// With 2048-byte blocks and 16-byte descriptors, one still fits at position 2016. At 2032 the last
// 16 bytes go to the pointer and the descriptor opens the next block.
bool EntryBlocks::Append(const Extent& E) {
  // Room for this descriptor and a continuation pointer after it must remain.
  if (Volume_.BlockBytes < Position_ + 2 * kLongAdBytes && !StartContinuation()) return false;
  PutLongAd(Block_, &Position_, LengthOfDescriptors, E);
  return true;
}

// Append writes a block only when it runs full, so the caller must finish the last one. The unused
// tail is cleared before sealing because the tags are computed over the final contents.
bool EntryBlocks::Finish() {
  if (Position_ < Volume_.BlockBytes) std::memset(Block_ + Position_, 0, Volume_.BlockBytes - Position_);
  SealEntryBlock(Volume_, Block_, Current_.Block, First_);
  return WriteExtentBytes(Volume_, Current_, Block_, Volume_.BlockBytes, Owner_);
}

}  // namespace udfm
