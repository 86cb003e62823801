/*
 * Builds the volume descriptors of a new UDF image, one 2048-byte block per call.
 * WriteLayoutDescriptor zeroes the block and picks one builder by layout code, while
 * WriteFileSetDescriptor does the same for the file set. Each builder overlays a descriptor struct
 * on the block, sets the fields that must differ from zero and ends with BuildDescriptorTag. That
 * order matters, because the tag carries a CRC of the bytes behind it and a field changed later
 * would no longer match.
 */
#include "udf_layout_descriptors.h"

#include <udf/osta_udf.h>
#include <udf/primitives.h>

#include <algorithm>
#include <cstring>

#include "image/descriptor_library.h"
#include "image/udf_image_layout.h"

namespace image {

namespace {
constexpr uint16_t kRevision150 = 0x0150, kRevision200 = 0x0200;
constexpr uint8_t kOsClassOld = 1, kOsClassCurrent = 6;
constexpr uint32_t kBlockBytes = 2048;
constexpr uint16_t kInterchangeLevel = 2, kMaxInterchangeLevel = 3, kFileSetInterchangeLevel = 3;
constexpr uint32_t kCharacterSetCs0 = 1;
constexpr uint16_t kPartitionAllocated = 1;
constexpr uint8_t kMapPhysical = 1, kMapTypeTwo = 2;
constexpr char kPartitionContents[] = "+NSR02";
constexpr int kVolumeSetHexDigits = 16;

// Revisions are binary-coded decimal, so plain comparison orders them: 0x0102 gives class 1, while
// 0x0150 and 0x0201 give class 6.
uint8_t OsClassOf(uint16_t Revision) { return Revision < kRevision150 ? kOsClassOld : kOsClassCurrent; }

// Does no bounds check: the caller keeps Offset plus the size of T within the block.
template <typename T>
T* At(uint8_t* Block, size_t Offset = 0) {
  return reinterpret_cast<T*>(Block + Offset);
}

void OstaCharset(udf::Charspec* Out) { udf::MakeCharspec(Out, 0, udf::kOstaCharsetInfo); }

// Turns the coded revision into the decimal level the domain identifier takes. Only 0x0102 itself
// gives 102; 0x0150 gives 150 and 0x0201 gives 200.
int DomainLevel(uint16_t Revision) { return Revision == 0x0102 ? 102 : Revision >= kRevision200 ? 200 : 150; }

// Location is sealed into the tag, so an anchor recorded at several places has to be built once
// for each of them.
void Anchor(uint8_t* Block, uint32_t Location, const LayoutVolume& V) {
  auto* d = At<udf::AnchorVolumeDescriptorPointer>(Block);
  d->MainVolumeDescriptorSequence = V.Main;
  d->ReserveVolumeDescriptorSequence = V.Reserve;
  BuildDescriptorTag(d, udf::TAG_ANCHOR_POINTER, V.Revision, Location, sizeof *d);
}

// The volume set identifier starts with 16 hexadecimal digits that make it unique (UDF
// 2.2.2.5): the recording time's, then the label.
void VolumeSetIdentifier(uint8_t* Field, size_t FieldLength, const LayoutVolume& V) {
  const udf::Timestamp& t = V.Recorded;
  char hex[kVolumeSetHexDigits + 1];
  // Four digits of year and six pairs make exactly 16: 15 March 2024, 12:30:45.50 gives
  // 07E8030F0C1E2D32. The cast to 16 bits keeps the year within its four digits.
  std::snprintf(hex, sizeof hex, "%04X%02X%02X%02X%02X%02X%02X", unsigned(uint16_t(t.Year)), t.Month, t.Day, t.Hour,
                t.Minute, t.Second, t.Centiseconds);
  std::u16string text(hex, hex + kVolumeSetHexDigits);
  // Digits and label form one string with one compression, so a label that needs 16-bit characters
  // makes the digits 16-bit too.
  MakeLabelDstring(text + V.Label, Field, FieldLength);
}

void Primary(uint8_t* Block, uint32_t Location, uint32_t Sequence, const LayoutVolume& V) {
  auto* d = At<udf::PrimaryVolumeDescriptor>(Block);
  d->VolumeDescriptorSequenceNumber = Sequence;
  MakeLabelDstring(V.Label, d->VolumeIdentifier, sizeof d->VolumeIdentifier);
  // The volume set has a single volume, which is why the partition maps and this descriptor all
  // name volume 1.
  d->VolumeSequenceNumber = d->MaximumVolumeSequenceNumber = 1;
  d->InterchangeLevel = kInterchangeLevel;
  d->MaximumInterchangeLevel = kMaxInterchangeLevel;
  d->CharacterSetList = d->MaximumCharacterSetList = kCharacterSetCs0;
  VolumeSetIdentifier(d->VolumeSetIdentifier, sizeof d->VolumeSetIdentifier, V);
  OstaCharset(&d->DescriptorCharacterSet);
  OstaCharset(&d->ExplanatoryCharacterSet);
  d->RecordingDateAndTime = V.Recorded;
  BuildEntityId(&d->ImplementationIdentifier, kImageImplementation, EntityKind::Implementation, V.Revision);
  BuildDescriptorTag(d, udf::TAG_PRIMARY_VOLUME, V.Revision, Location, sizeof *d);
}

// The partition maps follow the fixed part directly, and their order defines the partition
// reference numbers: the physical map is 0, the virtual one 1. The partition number in both maps
// stays 0 from the zeroed block, the same number Partition leaves in its descriptor, and readers
// pair the two by it.
void LogicalVolume(uint8_t* Block, uint32_t Location, uint32_t Sequence, const LayoutVolume& V, bool Virtual) {
  auto* d = At<udf::LogicalVolumeDescriptor>(Block);
  d->VolumeDescriptorSequenceNumber = Sequence;
  OstaCharset(&d->DescriptorCharacterSet);
  MakeLabelDstring(V.Label, d->LogicalVolumeIdentifier, sizeof d->LogicalVolumeIdentifier);
  d->LogicalBlockSize = kBlockBytes;
  MakeDomainRegid(&d->DomainIdentifier, DomainLevel(V.Revision), false, false);
  // This is where a reader finds the file set: UdfVolume::Recognise takes the same field as the
  // address of the file set descriptor.
  d->LogicalVolumeContentsUse = V.FileSet;
  BuildEntityId(&d->ImplementationIdentifier, kImageImplementation, EntityKind::Implementation, V.Revision);
  d->IntegritySequenceExtent = V.Integrity;
  auto* physical = At<udf::Type1PartitionMap>(Block, sizeof *d);
  physical->PartitionMapType = kMapPhysical;
  physical->PartitionMapLength = sizeof *physical;
  physical->VolumeSequenceNumber = 1;
  d->MapTableLength = sizeof *physical;
  d->NumberOfPartitionMaps = 1;
  if (Virtual) {
    auto* map = At<udf::VirtualPartitionMap>(Block, sizeof *d + sizeof *physical);
    map->PartitionMapType = kMapTypeTwo;
    map->PartitionMapLength = sizeof *map;
    BuildEntityId(&map->PartitionTypeIdentifier, udf::kVirtualPartitionIdentifier, EntityKind::Udf, V.Revision);
    map->VolumeSequenceNumber = 1;
    // The table length counts both maps: 6 bytes for the physical one and 64 for the virtual one
    // make 70.
    d->MapTableLength += sizeof *map;
    d->NumberOfPartitionMaps = 2;
  }
  // The sealed length includes the maps, so MapTableLength must be final here.
  BuildDescriptorTag(d, udf::TAG_LOGICAL_VOLUME, V.Revision, Location, sizeof *d + d->MapTableLength);
}

// A plain volume names data the writer did not place and keeps no free-space bitmap: it is
// read-only, so that no writer takes the blocks of that data for free space. A virtual
// volume's partition is write-once.
void Partition(uint8_t* Block, uint32_t Location, uint32_t Sequence, const LayoutVolume& V) {
  auto* d = At<udf::PartitionDescriptor>(Block);
  d->VolumeDescriptorSequenceNumber = Sequence;
  d->PartitionFlags = kPartitionAllocated;
  // The size less one leaves out the terminating null, so just the six characters are copied and
  // the rest of the field stays zero.
  std::memcpy(d->PartitionContents.Identifier, kPartitionContents, sizeof kPartitionContents - 1);
  d->AccessType = V.Kind == kImageVirtual ? udf::PARTITION_ACCESS_WRITE_ONCE : udf::PARTITION_ACCESS_READ_ONLY;
  d->PartitionStartingLocation = V.PartitionStart;
  d->PartitionLength = V.PartitionLength;
  BuildEntityId(&d->ImplementationIdentifier, kImageImplementation, EntityKind::Implementation, V.Revision);
  BuildDescriptorTag(d, udf::TAG_PARTITION, V.Revision, Location, sizeof *d);
}

// The count of extents stays zero from the cleared block, so the descriptor is valid but lists no
// unallocated space.
void UnallocatedSpace(uint8_t* Block, uint32_t Location, uint32_t Sequence, const LayoutVolume& V) {
  auto* d = At<udf::UnallocatedSpaceDescriptor>(Block);
  d->VolumeDescriptorSequenceNumber = Sequence;
  BuildDescriptorTag(d, udf::TAG_UNALLOCATED_SPACE, V.Revision, Location, sizeof *d);
}

void ImplementationUse(uint8_t* Block, uint32_t Location, uint32_t Sequence, const LayoutVolume& V) {
  auto* d = At<udf::ImplementationUseVolumeDescriptor>(Block);
  d->VolumeDescriptorSequenceNumber = Sequence;
  // The outer identifier is one UDF defines and carries the revision; the one inside the
  // information below names the implementation that wrote it.
  BuildEntityId(&d->ImplementationIdentifier, udf::kLvInfoIdentifier, EntityKind::Udf, V.Revision);
  auto* info = At<udf::LvInformation>(d->ImplementationUse);
  OstaCharset(&info->LviCharset);
  MakeLabelDstring(V.Label, info->LogicalVolumeIdentifier, sizeof info->LogicalVolumeIdentifier);
  BuildEntityId(&info->ImplementationId, kImageImplementation, EntityKind::Implementation, V.Revision);
  BuildDescriptorTag(d, udf::TAG_IMPLEMENTATION_USE_VOLUME, V.Revision, Location, sizeof *d);
}

void Integrity(uint8_t* Block, uint32_t Location, const LayoutVolume& V) {
  auto* d = At<udf::LogicalVolumeIntegrityDescriptor>(Block);
  d->RecordingDateAndTime = V.Recorded;
  // A closed integrity descriptor tells readers that the counts and tables below describe a
  // finished volume.
  d->IntegrityType = udf::INTEGRITY_CLOSE;
  auto* header = At<udf::LogicalVolumeHeaderDescriptor>(d->LogicalVolumeContentsUse);
  header->UniqueId = V.NextUniqueId;
  const bool virtualKind = V.Kind == kImageVirtual;
  d->NumberOfPartitions = virtualKind ? 2 : 1;
  d->LengthOfImplementationUse = sizeof(udf::LvidImplementationUse);
  // Free space, then size, per partition map: the virtual partition has neither.
  uint32_t* tables = At<uint32_t>(Block, sizeof *d);
  const uint32_t n = d->NumberOfPartitions;
  // Both tables have n entries, one after the other. With a virtual partition n is 2: entry 0 is
  // the free count, 1 is zero, 2 is PartitionLength and 3 is VirtualBlocks. Otherwise n is 1 and
  // only entries 0 and 1 exist.
  tables[0] = V.FreeBlocks;
  tables[n] = V.PartitionLength;
  if (virtualKind) {
    tables[1] = 0;
    tables[n + 1] = V.VirtualBlocks;
  }
  // The implementation use starts behind both tables, 8 bytes after the fixed part for one
  // partition and 16 for two. The sealed length below must use the same sum.
  auto* use = At<udf::LvidImplementationUse>(Block, sizeof *d + 2 * n * sizeof(uint32_t));
  BuildEntityId(&use->ImplementationId, kImageImplementation, EntityKind::Implementation, V.Revision);
  use->NumberOfFiles = V.Files;
  use->NumberOfDirectories = V.Directories;
  use->MinimumUdfReadRevision = use->MinimumUdfWriteRevision = use->MaximumUdfWriteRevision = V.Revision;
  BuildDescriptorTag(d, udf::TAG_LOGICAL_VOLUME_INTEGRITY, V.Revision, Location,
                     sizeof *d + 2 * n * sizeof(uint32_t) + sizeof *use);
}

// Needs nothing but its tag; the rest of the block must be zero, which WriteLayoutDescriptor has
// seen to.
void Terminating(uint8_t* Block, uint32_t Location, const LayoutVolume& V) {
  BuildDescriptorTag(Block, udf::TAG_TERMINATING, V.Revision, Location, sizeof(udf::TerminatingDescriptor));
}
}  // namespace

void BuildEntityId(udf::EntityId* Id, const char* Text, EntityKind Kind, uint16_t Revision) {
  *Id = {};
  // Text longer than the field is cut, and text that fills it has no terminating null.
  std::memcpy(Id->Identifier, Text, std::min(std::strlen(Text), sizeof Id->Identifier));
  uint8_t* suffix = Id->IdentifierSuffix;
  if (Kind == EntityKind::Udf) {
    // The revision goes low byte first: 0x0150 gives the suffix 50 01 06, where an implementation
    // identifier has 06 at once.
    suffix[0] = uint8_t(Revision);
    suffix[1] = uint8_t(Revision >> 8);
    suffix += 2;
  }
  suffix[0] = OsClassOf(Revision);
}

void BuildDescriptorTag(void* Descriptor, uint16_t Identifier, uint16_t Revision, uint32_t Location,
                        uint32_t Length) {
  const uint16_t version = Revision >= kRevision200 ? 3 : 2;
  // The tag's own 16 bytes are not part of the CRC length, so a 512-byte descriptor passes 496.
  // Length must be at least 16, or the subtraction wraps. The descriptor must start with its tag.
  FinishDescriptorTag(static_cast<udf::DescriptorTag*>(Descriptor), Location,
                      uint16_t(Length - sizeof(udf::DescriptorTag)), Identifier, version, 1);
}

void MakeLabelDstring(const std::u16string& Text, uint8_t* Field, size_t FieldLength) {
  const uint8_t id = udf::NeedsUnicode16(Text.c_str()) ? udf::kCompression16 : udf::kCompression8;
  MakeDstring(id, Text.c_str(), Field, FieldLength);
}

// Block must hold 2048 bytes, and it is cleared even when the code is unknown and the result is
// false. Sequence has no effect on the anchor, the integrity descriptor and the terminator.
bool WriteLayoutDescriptor(uint8_t* Block, uint32_t Location, uint32_t Code, uint32_t Sequence,
                           const LayoutVolume& V) {
  std::memset(Block, 0, kBlockBytes);
  switch (Code) {
    case kLayoutAnchor: Anchor(Block, Location, V); return true;
    case kLayoutPrimary: Primary(Block, Location, Sequence, V); return true;
    case kLayoutLogicalVolume: LogicalVolume(Block, Location, Sequence, V, false); return true;
    case kLayoutLogicalVolumeVirtual: LogicalVolume(Block, Location, Sequence, V, true); return true;
    case kLayoutPartition: Partition(Block, Location, Sequence, V); return true;
    case kLayoutUnallocatedSpace: UnallocatedSpace(Block, Location, Sequence, V); return true;
    case kLayoutImplementationUse: ImplementationUse(Block, Location, Sequence, V); return true;
    case kLayoutIntegrity: Integrity(Block, Location, V); return true;
    case kLayoutTerminator: Terminating(Block, Location, V); return true;
    default: return false;
  }
}

void WriteFileSetDescriptor(uint8_t* Block, uint32_t Location, const LayoutVolume& V) {
  std::memset(Block, 0, kBlockBytes);
  auto* d = At<udf::FileSetDescriptor>(Block);
  d->RecordingDateAndTime = V.Recorded;
  d->InterchangeLevel = d->MaximumInterchangeLevel = kFileSetInterchangeLevel;
  d->CharacterSetList = d->MaximumCharacterSetList = kCharacterSetCs0;
  OstaCharset(&d->LogicalVolumeIdentifierCharacterSet);
  // Recognise reads the label back from this field, not from the file set identifier below.
  MakeLabelDstring(V.Label, d->LogicalVolumeIdentifier, sizeof d->LogicalVolumeIdentifier);
  OstaCharset(&d->FileSetCharacterSet);
  MakeLabelDstring(V.Label, d->FileSetIdentifier, sizeof d->FileSetIdentifier);
  d->RootDirectoryIcb = V.Root;
  MakeDomainRegid(&d->DomainIdentifier, DomainLevel(V.Revision), false, false);
  BuildDescriptorTag(d, udf::TAG_FILE_SET, V.Revision, Location, sizeof *d);
}

}  // namespace image
