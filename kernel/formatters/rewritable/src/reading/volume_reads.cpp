// Bounded reads of the medium: every extent taken from a disc is checked against its partition
// or the medium before the block writer is asked for its bytes.
#include "reading/volume_reads.h"

namespace udfm {

namespace {

ULONGLONG BlocksOf(ULONGLONG Bytes, ULONG BlockBytes) { return BlockBytes ? (Bytes + BlockBytes - 1) / BlockBytes : 0; }

}  // namespace

Extent AbsoluteExtent(ULONG Block, ULONG Bytes) {
  Extent e;
  e.Block = Block;
  e.SetLength(Bytes);
  e.Partition = udf::kNoPartition;
  return e;
}

Extent PartitionExtent(ULONG Block, ULONG Bytes, SHORT Partition) {
  Extent e = AbsoluteExtent(Block, Bytes);
  e.Partition = Partition;
  return e;
}

SHORT MetadataAwareReference(UdfVolume& Volume) { return Volume.MetadataPartition ? kMetadataReference : 0; }

bool ExtentInsideVolume(UdfVolume& Volume, const Extent& E) {
  ULONGLONG end = ULONGLONG(E.Block) + BlocksOf(E.Length(), Volume.BlockBytes);
  if (E.Partition == udf::kNoPartition) return Volume.CapacityBlocks == 0 || end <= Volume.CapacityBlocks;
  if (E.Partition < 0) return false;
  // The metadata partition's blocks are mapped through the metadata file by the writer,
  // which refuses what lies past its runs.
  if (Volume.MetadataPartition && E.Partition == kMetadataReference) return true;
  PartitionSpace* partition = udf::FindPartition(Volume.PartitionList, USHORT(E.Partition));
  return partition && end <= partition->Length;
}

bool ReadVolumeBytes(UdfVolume& Volume, const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer) {
  if (!Volume.Writer || !Count) return false;
  ULONGLONG span = BlocksOf(From.Length(), Volume.BlockBytes) * Volume.BlockBytes;
  if (Offset + Count > span) return false;
  if (!ExtentInsideVolume(Volume, From)) return false;
  // Descriptors are read in whole blocks, also from the last block of a shorter extent.
  Extent whole = From;
  whole.SetLength(ULONG(span));
  if (Volume.Writer->ReadExtent(whole, Offset, Count, Buffer)) return true;
  NoticeReadFailure(Volume);
  return false;
}

bool OutsidePartitions(UdfVolume& Volume, ULONG Block) {
  for (PartitionSpace* p = Volume.PartitionList; p; p = p->Next)
    if (Block >= p->Start && ULONGLONG(Block) < ULONGLONG(p->Start) + p->Length) return false;
  return true;
}

}  // namespace udfm
