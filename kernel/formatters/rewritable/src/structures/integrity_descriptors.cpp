// The logical volume integrity descriptor and the file set descriptor with this volume's
// values, and the records only this formatter writes: the space bitmap's header and the
// sparing tables.
#include <udf/builders/integrity_descriptors.h>

#include <cstring>

#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

namespace {
constexpr ULONG kPartitionsInPlace = 8;
}  // namespace

bool BuildIntegrity(UdfVolume& Volume, UCHAR* Buffer, ULONG Capacity, ULONG Location, ULONG Type, ULONG* Size) {
  VolumeStamp stamp = SettledStamp(Volume);
  ULONG partitions = 0;
  for (PartitionSpace* p = Volume.PartitionList; p; p = p->Next) partitions++;
  if (IntegrityDescriptorBytes(partitions) > Capacity) return false;
  // A volume has one or two partitions; more (read from a foreign disc) take a heap table.
  IntegrityPartition local[kPartitionsInPlace];
  IntegrityPartition* table = local;
  if (partitions > kPartitionsInPlace &&
      !(table = static_cast<IntegrityPartition*>(Rtl::malloc(partitions * sizeof(IntegrityPartition)))))
    return false;
  ULONG i = 0;
  for (PartitionSpace* p = Volume.PartitionList; p; p = p->Next, i++)
    table[i] = IntegrityPartition{p->HasBitmap ? p->FreeBlocks : kUnknownFreeSpace, p->Length};
  USHORT minimum = Volume.Revision >= UDF_REVISION_200 ? UDF_REVISION_200
                   : DriveSpares(Volume)               ? UDF_REVISION_102
                                                       : UDF_REVISION_150;
  IntegrityValues values{.Recorded = Volume.CreationTime,
                         .Type = Type,
                         .NextUniqueId = Volume.NextUniqueId,
                         .Partitions = table,
                         .PartitionCount = partitions,
                         .Files = Volume.FileCount,
                         .Directories = Volume.DirectoryCount,
                         .MinimumReadRevision = minimum,
                         .MinimumWriteRevision = minimum,
                         .MaximumWriteRevision = UDF_REVISION_200};
  bool ok = BuildIntegrityDescriptor(stamp, values, Buffer, Capacity, Location, Size);
  if (table != local) Rtl::free(table);
  return ok;
}

void BuildFileSet(UdfVolume& Volume, UCHAR* Buffer, ULONG Location) {
  VolumeStamp stamp = SettledStamp(Volume);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  FileSetValues values{Volume.CreationTime, label, kFileSetIdentifier, ExtentToLongAd(Volume.RootIcb),
                       ExtentToLongAd(Volume.StreamDirectoryIcb)};
  BuildFileSetDescriptor(stamp, values, Buffer, Location);
}

void BuildSpaceBitmapHeader(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, const PartitionSpace& Partition) {
  auto* sbd = reinterpret_cast<SpaceBitmapDescriptor*>(Buffer);
  sbd->NumberOfBits = Partition.Length;
  sbd->NumberOfBytes = ULONG((ULONGLONG(Partition.Length) + 7) / 8);
  // Only the tag is covered: the bitmap changes block by block and is rewritten often.
  BuildDescriptorTag(Volume, sbd, TAG_SPACE_BITMAP, Location, sizeof(DescriptorTag));
}

void BuildSparingTable(UdfVolume& Volume, UCHAR* Buffer, ULONG Bytes, ULONG Location) {
  if (Bytes < sizeof(SparingTable)) return;
  auto* table = reinterpret_cast<SparingTable*>(Buffer);
  BuildEntityId(Volume, &table->SparingIdentifier, kSparingTableIdentifier, ENTITY_UDF);
  ULONG room = (Bytes - ULONG(sizeof(SparingTable))) / sizeof(SparingMapEntry);
  PartitionSpace* zero = Volume.Partition0();
  ULONG count = zero ? zero->SparingCount : 0;
  if (count > room) count = room;
  // Only entries the map holds are counted: a zeroed entry would map block 0 onto block 0.
  table->ReallocationTableLength = USHORT(count);
  table->SequenceNumber = Volume.SparingSequence;
  if (count) std::memcpy(Buffer + sizeof(SparingTable), zero->SparingMap, count * sizeof(SparingMapEntry));
  BuildDescriptorTag(Volume, table, 0, Location, Bytes);
}

}  // namespace udfm
