// The one road every descriptor read from the medium takes: its tag is checked, then the
// handler of its identifier takes its values and says how many bytes it used. Also the bounded
// reads and the sequence and directory walks over the append writer.
#include <udf/descriptor_reader.h>
#include <udf/descriptor_walk.h>
#include <udf/primitives.h>

#include <cstring>

#include "mount/mount_reads.h"

namespace udfa {

namespace {

using Handler = bool (*)(UdfaVolume&, const DispatchInput&, ULONG*);
struct HandlerEntry {
  USHORT Tag;
  Handler Run;
};

// Anchors are read only where the anchor search looks; a sequence holding one fails.
constexpr HandlerEntry kHandlers[] = {
    {udf::TAG_PRIMARY_VOLUME, HandlePrimaryVolume},
    {udf::TAG_IMPLEMENTATION_USE_VOLUME, HandleImplementationUse},
    {udf::TAG_PARTITION, HandlePartition},
    {udf::TAG_LOGICAL_VOLUME, HandleLogicalVolume},
    {udf::TAG_UNALLOCATED_SPACE, HandleUnallocatedSpace},
    {udf::TAG_TERMINATING, HandleTerminating},
    {udf::TAG_LOGICAL_VOLUME_INTEGRITY, HandleIntegrity},
    {udf::TAG_FILE_SET, HandleFileSet},
    {udf::TAG_FILE_IDENTIFIER, HandleFileIdentifier},
    {udf::TAG_ALLOCATION_EXTENT, HandleAllocationExtent},
    {udf::TAG_FILE_ENTRY, HandleFileEntry},
    {udf::TAG_EXTENDED_FILE_ENTRY, HandleFileEntry},
};

Handler HandlerOf(USHORT Tag) {
  for (const HandlerEntry& entry : kHandlers)
    if (entry.Tag == Tag) return entry.Run;
  return nullptr;
}

// The walks' reads and dispatches for one node of the volume.
class VolumeWalker final : public udf::DescriptorWalker {
 public:
  VolumeWalker(UdfaVolume& Volume, ULONG Node) : Volume_(Volume), Node_(Node) {}

  bool ReadExtentBytes(const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer) override {
    return !Volume_.Layout.AbortRequested() && ReadVolumeBytes(Volume_, From, Offset, Count, Buffer);
  }
  bool Dispatch(const UCHAR* Bytes, ULONG Available, ULONG Offset, const Extent* Within, ULONG* Used) override {
    return udfa::Dispatch(Volume_, DispatchInput{Node_, Bytes, Available, Offset, Within, nullptr}, Used);
  }

 private:
  UdfaVolume& Volume_;
  ULONG Node_;
};

}  // namespace

Extent MakeExtent(ULONG Block, ULONG Bytes, SHORT Partition) {
  Extent e;
  e.Block = Block;
  e.SetLength(Bytes);
  e.Partition = Partition;
  return e;
}

SHORT EntryPartition(UdfaVolume& Volume, SHORT Recorded) {
  return Volume.Budget.Views.Metadata.Active ? SHORT(PARTITION_VIRTUAL) : Recorded;
}

bool ReadVolumeBytes(UdfaVolume& Volume, const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer) {
  if (!Volume.Writer || !Count) return false;
  // Descriptors are read in whole blocks, also from the last block of a shorter extent.
  ULONGLONG span = udf::DivideByBlockRoundUp64(From.Length(), Volume.Layout.BlockSize) * Volume.Layout.BlockSize;
  if (Offset + Count > span || span > udf::kMaxExtentBytes) return false;
  Extent whole = From;
  whole.SetLength(ULONG(span));
  return Volume.Writer->Read(whole, ULONG(Offset), Count, Buffer);
}

bool CheckTag(UdfaVolume& Volume, const UCHAR* Bytes, ULONG Available, USHORT ExpectedId, ULONG Location) {
  udf::DescriptorTag tag;
  if (!udf::TagIsSound(Bytes, Available, ExpectedId, &tag) || tag.TagLocation != Location) return false;
  // A damaged CRC leaves the descriptor readable; the volume is not written to.
  if (tag.DescriptorCrcLength && udf::UdfCrc16(Bytes + sizeof(tag), tag.DescriptorCrcLength) != tag.DescriptorCrc)
    Volume.ReadOnly = true;
  Volume.TagVersion = tag.DescriptorVersion;
  return true;
}

bool Dispatch(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  *Used = 0;
  const ULONG blockBytes = Volume.Layout.BlockSize;
  if (!In.Bytes || !In.Available || !In.Within || !blockBytes) return false;
  const ULONG location = In.Within->Block + In.Offset / blockBytes;
  if (CheckTag(Volume, In.Bytes, In.Available, 0, location)) {
    udf::DescriptorTag tag;
    std::memcpy(&tag, In.Bytes, sizeof(tag));
    ULONG used = sizeof(tag) + tag.DescriptorCrcLength;
    Handler handler = HandlerOf(tag.TagIdentifier);
    bool ok = handler && handler(Volume, In, &used);
    // Whatever a handler says, the reader moves on and stays within the bytes it has.
    *Used = used == 0 ? 1 : used > In.Available ? In.Available : used;
    return ok;
  }
  // An empty area (the rest of the block, or of a shorter extent) is skipped.
  ULONG rest = blockBytes - In.Offset % blockBytes;
  if (rest > In.Available) rest = In.Available;
  ULONG extentRest = In.Within->Length() > In.Offset ? In.Within->Length() - In.Offset : 0;
  ULONG zeros = extentRest && extentRest < rest ? extentRest : rest;
  if (!udf::IsFilledWith(In.Bytes, zeros, 0)) return false;
  *Used = rest;
  return true;
}

bool UdfaVolume::CheckDescriptorTag(const UCHAR* Buffer, USHORT Identifier, ULONG Location) {
  return CheckTag(*this, Buffer, Layout.BlockSize, Identifier, Location);
}

bool UdfaVolume::DispatchDescriptor(ULONG Node, UCHAR* Block, ULONG Offset, const Extent& At, ULONG* Length) {
  const ULONG blockBytes = Layout.BlockSize;
  if (!blockBytes) return false;
  const ULONG within = Offset % blockBytes;
  return Dispatch(*this, DispatchInput{Node, Block + within, blockBytes - within, Offset, &At, nullptr}, Length);
}

bool UdfaVolume::ReadDescriptorExtent(ULONG Node, const Extent& At, UCHAR*, ULONG) {
  VolumeWalker walker(*this, Node);
  return udf::WalkDescriptorSequence(walker, At, Layout.BlockSize);
}

bool UdfaVolume::ReadDirectory(ULONG Node, const ExtentList& Extents) {
  VolumeWalker walker(*this, Node);
  return udf::WalkDirectory(walker, Extents, Layout.BlockSize);
}

}  // namespace udfa
