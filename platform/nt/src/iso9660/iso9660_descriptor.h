// The ISO 9660 primary volume descriptor, as far as the stand-in CD file system reads it.
#pragma once
#include <nt/types.h>

namespace nt {

constexpr ULONG kIsoSectorSize = 2048;
constexpr ULONG kIsoPrimaryDescriptorSector = 16;
constexpr UCHAR kIsoPrimaryDescriptorType = 1;
constexpr UCHAR kIsoDescriptorVersion = 1;
constexpr ULONG kIsoVolumeIdentifierChars = 32;

#pragma pack(push, 1)
struct IsoPrimaryVolumeDescriptor {
  UCHAR Type;                 // 1
  char StandardIdentifier[5]; // "CD001"
  UCHAR Version;              // 1
  UCHAR Unused1;
  char SystemIdentifier[32];
  char VolumeIdentifier[32];  // d-characters padded with spaces
  UCHAR Unused2[8];
  ULONG VolumeSpaceSizeLe;
  ULONG VolumeSpaceSizeBe;
  UCHAR Unused3[68];
  UCHAR RootRecord[34];       // the root directory's record; its recording time at byte 18
};
#pragma pack(pop)
static_assert(sizeof(IsoPrimaryVolumeDescriptor) == 190);

constexpr ULONG kIsoRecordTimeOffset = 18;

struct IsoVolume {
  WCHAR Label[kIsoVolumeIdentifierChars];
  USHORT LabelChars;
  ULONG Serial;  // a checksum of the descriptor: what tells two discs apart
  ULONG Blocks;  // the volume's size in 2048-byte blocks
  LONGLONG Recorded;  // when the root directory was recorded, in 100 ns units since 1601 (0: not known)
};

// Reads the descriptor from its sector; false when it is not an ISO 9660 primary descriptor.
bool ParseIsoPrimaryDescriptor(const UCHAR* Sector, ULONG Length, IsoVolume* Out);

}  // namespace nt
