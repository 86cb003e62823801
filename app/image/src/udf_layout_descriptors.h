// The volume structures of an image the UDF image writer lays out: anchor, the descriptors of
// a volume descriptor sequence, integrity and file set descriptors, each filled from what the
// writer knows of the new volume into a zeroed block buffer with its tag sealed.
#pragma once
#include <udf/ecma167.h>

#include <cstdint>
#include <string>

namespace image {

// The implementation identifier of the volumes the engine writes.
inline constexpr char kImageImplementation[] = "*Tarnwick Fennick";
inline constexpr char kVatExtensionIdentifier[] = "*UDF VAT LVExtension";

// What every descriptor of the new volume says about it.
struct LayoutVolume {
  int Kind = 0;
  uint16_t Revision = 0;
  std::u16string Label;
  udf::Timestamp Recorded{};
  uint32_t PartitionStart = 0, PartitionLength = 0;
  udf::ExtentAd Main{}, Reserve{}, Integrity{};
  udf::LongAd FileSet{}, Root{};
  uint32_t Files = 0, Directories = 0;
  uint64_t NextUniqueId = 0;
  uint32_t FreeBlocks = 0;     // of the physical partition
  uint32_t VirtualBlocks = 0;  // entries of the allocation table (virtual kind)
};

enum class EntityKind { Implementation, Udf };
// An implementation identifier (Text, then the OS class of the revision) or a UDF identifier
// (Text, the revision, then the OS class); flags 0.
void BuildEntityId(udf::EntityId* Id, const char* Text, EntityKind Kind, uint16_t Revision);
// Seals a descriptor of Length bytes (the tag included) at Location: version 2 below UDF 2.00,
// 3 from it, serial 1.
void BuildDescriptorTag(void* Descriptor, uint16_t Identifier, uint16_t Revision, uint32_t Location,
                        uint32_t Length);
// A d-string of Text in 8-bit characters when they all fit, else in 16-bit ones.
void MakeLabelDstring(const std::u16string& Text, uint8_t* Field, size_t FieldLength);
// Fills the descriptor of a layout Code (not the file set's) at Location; the volume
// descriptors carry SequenceNumber. False for a code that names no descriptor.
bool WriteLayoutDescriptor(uint8_t* Block, uint32_t Location, uint32_t Code, uint32_t SequenceNumber,
                           const LayoutVolume& Volume);
// The file set descriptor at Location (a block of its partition).
void WriteFileSetDescriptor(uint8_t* Block, uint32_t Location, const LayoutVolume& Volume);

}  // namespace image
