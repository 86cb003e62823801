// The ISO 9660 (ECMA-119) records the image engine reads: volume descriptors and directory
// records, with the Joliet escape sequences. Both-endian fields are read from their
// little-endian half.
#pragma once
#include <cstddef>
#include <cstdint>

namespace image::iso {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kFirstDescriptorSector = 16;
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kSupplementaryDescriptor = 2;
constexpr uint8_t kSetTerminator = 255;
constexpr char kStandardIdentifier[] = "CD001";
// Joliet's UCS-2 levels 1, 2 and 3 (escape sequences of the supplementary descriptor).
constexpr uint8_t kJolietEscapes[3][3] = {{0x25, 0x2F, 0x40}, {0x25, 0x2F, 0x43}, {0x25, 0x2F, 0x45}};

#pragma pack(push, 1)

// 9.1: a directory record; its identifier (IdentifierLength bytes) follows.
struct DirectoryRecord {
  uint8_t Length;
  uint8_t ExtendedAttributeLength;
  uint32_t ExtentLe, ExtentBe;
  uint32_t DataLengthLe, DataLengthBe;
  uint8_t YearsSince1900, Month, Day, Hour, Minute, Second;
  int8_t GmtOffset;
  uint8_t Flags;
  uint8_t FileUnitSize, InterleaveGap;
  uint16_t VolumeSequenceLe, VolumeSequenceBe;
  uint8_t IdentifierLength;
};
static_assert(sizeof(DirectoryRecord) == 33);

constexpr uint8_t kRecordHidden = 0x01;
constexpr uint8_t kRecordDirectory = 0x02;
constexpr uint8_t kRecordMultiExtent = 0x80;

// 8.4 and 8.5: the primary and supplementary volume descriptors share this layout.
struct VolumeDescriptor {
  uint8_t Type;
  char StandardIdentifier[5];
  uint8_t Version;
  uint8_t VolumeFlags;  // supplementary only
  char SystemIdentifier[32];
  char VolumeIdentifier[32];
  uint8_t Unused[8];
  uint32_t VolumeSpaceSizeLe, VolumeSpaceSizeBe;
  uint8_t EscapeSequences[32];  // supplementary only
  uint8_t Middle[156 - 120];
  DirectoryRecord RootDirectory;
  uint8_t RootIdentifier;
  uint8_t Rest[kSectorSize - 190];
};
static_assert(offsetof(VolumeDescriptor, EscapeSequences) == 88);
static_assert(offsetof(VolumeDescriptor, RootDirectory) == 156);
static_assert(sizeof(VolumeDescriptor) == kSectorSize);

#pragma pack(pop)

}  // namespace image::iso
