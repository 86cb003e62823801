// Builders of the logical volume integrity descriptor and the file set descriptor.
#include <udf/builders/integrity_descriptors.h>

#include <cstring>

namespace udf {

namespace {
constexpr USHORT kFileSetInterchangeLevel = 3;
constexpr ULONG kCharacterSetList = 1;
constexpr ULONG kFileSetDescriptorNumber = 1;

// Copies bytewise because the address comes from byte arithmetic on the buffer.
void PutWord(UCHAR* At, ULONG Value) { std::memcpy(At, &Value, sizeof(Value)); }
}  // namespace

// Each partition takes 8 bytes, 4 for its free blocks and 4 for its size, so two partitions add
// 16. The 64-bit result cannot wrap for any partition count, which keeps the capacity check in
// BuildIntegrityDescriptor meaningful.
ULONGLONG IntegrityDescriptorBytes(ULONG Partitions) {
  return sizeof(LogicalVolumeIntegrityDescriptor) + 8ULL * Partitions + sizeof(LvidImplementationUse);
}

// Returns false before touching Buffer or Size when the descriptor exceeds Capacity.
// Values.Partitions must hold PartitionCount entries.
bool BuildIntegrityDescriptor(const VolumeStamp& Stamp, const IntegrityValues& Values, UCHAR* Buffer,
                              ULONG Capacity, ULONG Location, ULONG* Size) {
  const ULONG partitions = Values.PartitionCount;
  ULONGLONG size = IntegrityDescriptorBytes(partitions);
  if (size > Capacity) return false;
  auto* lvid = reinterpret_cast<LogicalVolumeIntegrityDescriptor*>(Buffer);
  TimestampFromUnixTime(&lvid->RecordingDateAndTime, Values.Recorded, Stamp.ZoneBias);
  lvid->IntegrityType = Values.Type;
  auto* header = reinterpret_cast<LogicalVolumeHeaderDescriptor*>(lvid->LogicalVolumeContentsUse);
  // The contents use field is overlaid with a header that records the next unique ID.
  header->UniqueId = Values.NextUniqueId;
  lvid->NumberOfPartitions = partitions;
  lvid->LengthOfImplementationUse = sizeof(LvidImplementationUse);
  UCHAR* freeTable = Buffer + sizeof(LogicalVolumeIntegrityDescriptor);
  // All free counts come first, then all sizes, then the implementation use. For two partitions
  // the free counts lie at 0 and 4 behind the fixed part, the sizes at 8 and 12, and the
  // implementation use at 16.
  UCHAR* sizeTable = freeTable + 4 * partitions;
  for (ULONG i = 0; i < partitions; i++) {
    PutWord(freeTable + 4 * i, Values.Partitions[i].FreeBlocks);
    PutWord(sizeTable + 4 * i, Values.Partitions[i].SizeBlocks);
  }
  auto* use = reinterpret_cast<LvidImplementationUse*>(sizeTable + 4 * partitions);
  StampImplementationId(Stamp, &use->ImplementationId);
  use->NumberOfFiles = Values.Files;
  use->NumberOfDirectories = Values.Directories;
  use->MinimumUdfReadRevision = Values.MinimumReadRevision;
  use->MinimumUdfWriteRevision = Values.MinimumWriteRevision;
  use->MaximumUdfWriteRevision = Values.MaximumWriteRevision;
  *Size = ULONG(size);
  // The covered size includes both tables and the implementation use, so the tag waits until they
  // are filled.
  StampDescriptorTag(Stamp, lvid, TAG_LOGICAL_VOLUME_INTEGRITY, Location, ULONG(size));
  return true;
}

// Fields that are not assigned here keep what the buffer held and are covered by the tag, so the
// caller passes a cleared buffer.
void BuildFileSetDescriptor(const VolumeStamp& Stamp, const FileSetValues& Values, UCHAR* Buffer, ULONG Location) {
  auto* fsd = reinterpret_cast<FileSetDescriptor*>(Buffer);
  TimestampFromUnixTime(&fsd->RecordingDateAndTime, Values.Recorded, Stamp.ZoneBias);
  fsd->InterchangeLevel = kFileSetInterchangeLevel;
  fsd->MaximumInterchangeLevel = kFileSetInterchangeLevel;
  fsd->CharacterSetList = kCharacterSetList;
  fsd->MaximumCharacterSetList = kCharacterSetList;
  fsd->FileSetNumber = 0;
  fsd->FileSetDescriptorNumber = kFileSetDescriptorNumber;
  OstaCharset(&fsd->LogicalVolumeIdentifierCharacterSet);
  MakeDstringFromUnicode(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), Values.Label);
  OstaCharset(&fsd->FileSetCharacterSet);
  MakeDstringFromText(fsd->FileSetIdentifier, sizeof(fsd->FileSetIdentifier), Values.FileSetIdentifier);
  fsd->RootDirectoryIcb = Values.Root;
  StampEntityId(Stamp.Revision, &fsd->DomainIdentifier, kDomainIdentifier, ENTITY_DOMAIN);
  // Below revision 2.00 the field is not written, even if the caller supplies a stream directory.
  if (Stamp.Revision >= UDF_REVISION_200) fsd->SystemStreamDirectoryIcb = Values.StreamDirectory;
  StampDescriptorTag(Stamp, fsd, TAG_FILE_SET, Location, sizeof(*fsd));
}

}  // namespace udf
