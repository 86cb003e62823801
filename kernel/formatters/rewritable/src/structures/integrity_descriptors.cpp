// Builders of the logical volume integrity descriptor, the file set descriptor, the space
// bitmap's header and the sparing tables.
#include <cstring>

#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

namespace {
constexpr USHORT kFileSetInterchangeLevel = 3;
constexpr ULONG kCharacterSetList = 1;
constexpr ULONG kFileSetDescriptorNumber = 1;
constexpr ULONG kUnknownFreeSpace = 0xFFFFFFFF;

void PutWord(UCHAR* At, ULONG Value) { std::memcpy(At, &Value, sizeof(Value)); }
}  // namespace

bool BuildIntegrity(UdfVolume& Volume, UCHAR* Buffer, ULONG Capacity, ULONG Location, ULONG Type, ULONG* Size) {
  ULONG partitions = 0;
  for (PartitionSpace* p = Volume.PartitionList; p; p = p->Next) partitions++;
  ULONGLONG size = sizeof(LogicalVolumeIntegrityDescriptor) + 8ULL * partitions + sizeof(LvidImplementationUse);
  if (size > Capacity) return false;
  auto* lvid = reinterpret_cast<LogicalVolumeIntegrityDescriptor*>(Buffer);
  TimestampFromUnixTime(&lvid->RecordingDateAndTime, Volume.CreationTime, Volume.ZoneBias);
  lvid->IntegrityType = Type;
  auto* header = reinterpret_cast<LogicalVolumeHeaderDescriptor*>(lvid->LogicalVolumeContentsUse);
  header->UniqueId = Volume.NextUniqueId;
  lvid->NumberOfPartitions = partitions;
  lvid->LengthOfImplementationUse = sizeof(LvidImplementationUse);
  UCHAR* freeTable = Buffer + sizeof(LogicalVolumeIntegrityDescriptor);
  UCHAR* sizeTable = freeTable + 4 * partitions;
  ULONG i = 0;
  for (PartitionSpace* p = Volume.PartitionList; p; p = p->Next, i++) {
    PutWord(freeTable + 4 * i, p->HasBitmap ? p->FreeBlocks : kUnknownFreeSpace);
    PutWord(sizeTable + 4 * i, p->Length);
  }
  auto* use = reinterpret_cast<LvidImplementationUse*>(sizeTable + 4 * partitions);
  BuildEntityId(Volume, &use->ImplementationId, kOwnImplementation, ENTITY_IMPLEMENTATION);
  use->NumberOfFiles = Volume.FileCount;
  use->NumberOfDirectories = Volume.DirectoryCount;
  USHORT minimum = Volume.Revision >= UDF_REVISION_200 ? UDF_REVISION_200
                   : DriveSpares(Volume)               ? UDF_REVISION_102
                                                       : UDF_REVISION_150;
  use->MinimumUdfReadRevision = minimum;
  use->MinimumUdfWriteRevision = minimum;
  use->MaximumUdfWriteRevision = UDF_REVISION_200;
  *Size = ULONG(size);
  BuildDescriptorTag(Volume, lvid, TAG_LOGICAL_VOLUME_INTEGRITY, Location, ULONG(size));
  return true;
}

void BuildFileSet(UdfVolume& Volume, UCHAR* Buffer, ULONG Location) {
  auto* fsd = reinterpret_cast<FileSetDescriptor*>(Buffer);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  TimestampFromUnixTime(&fsd->RecordingDateAndTime, Volume.CreationTime, Volume.ZoneBias);
  fsd->InterchangeLevel = kFileSetInterchangeLevel;
  fsd->MaximumInterchangeLevel = kFileSetInterchangeLevel;
  fsd->CharacterSetList = kCharacterSetList;
  fsd->MaximumCharacterSetList = kCharacterSetList;
  fsd->FileSetNumber = 0;
  fsd->FileSetDescriptorNumber = kFileSetDescriptorNumber;
  OstaCharset(&fsd->LogicalVolumeIdentifierCharacterSet);
  MakeDstringFromUnicode(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), label);
  OstaCharset(&fsd->FileSetCharacterSet);
  MakeDstringFromText(fsd->FileSetIdentifier, sizeof(fsd->FileSetIdentifier), kFileSetIdentifier);
  fsd->RootDirectoryIcb = ExtentToLongAd(Volume.RootIcb);
  BuildEntityId(Volume, &fsd->DomainIdentifier, kDomainIdentifier, ENTITY_DOMAIN);
  if (Volume.Revision >= UDF_REVISION_200) fsd->SystemStreamDirectoryIcb = ExtentToLongAd(Volume.StreamDirectoryIcb);
  BuildDescriptorTag(Volume, fsd, TAG_FILE_SET, Location, sizeof(*fsd));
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
