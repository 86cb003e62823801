// The drive command library: what the application, the shell extension and the disc image
// engine ask of a drive by its index (0 for A: ... 25 for Z:). Media and drive queries go
// through the drive access library; SCSI commands through the pass-through on the drive's
// volume; the packet commands through a packet transport, which this system does not have, so
// they answer kCciNotSupported. Every function answers 0 or one of the error words below.
#pragma once
#include <windows.h>

#include <cstdint>

#include <shared/layout.h>

// Error words.
constexpr uint32_t kCciSuccess = 0;
constexpr uint32_t kCciFailed = 0x21100001;         // the command failed
constexpr uint32_t kCciTimedOut = 0x21200002;       // a polled command did not finish in time
constexpr uint32_t kCciNotSupported = 0x21300003;   // no transport carries the packet command
constexpr uint32_t kCciApiNotLoaded = 0x22100010;   // the drive access library is not loaded
constexpr uint32_t kCciInvalidArgument = 0x22200020;
// ScsiCommand's own: the volume cannot be opened; its aligned buffer cannot be allocated.
constexpr uint32_t kCciVolumeNotOpened = 65;
constexpr uint32_t kCciNoBuffer = 38;

// The most blocks of kCciBlockSize one read or write moves.
constexpr uint32_t kCciMaxTransferBlocks = 32;
constexpr uint32_t kCciBlockSize = 2048;

#pragma pack(push, 4)

// The medium in a drive, from its status, metrics and stats.
struct CciMediaInfo {
  uint8_t Reserved[80];
  uint32_t Flags;           // CCI_MEDIA_...
  uint32_t CapacityBlocks;  // MediaStats Capacity / 2048
  uint32_t HasTracks;
  uint32_t TrackCount;
  uint32_t SessionCount;
  uint32_t OpenSession;  // SESSIONOPEN and not BLANK
};
static_assert(sizeof(CciMediaInfo) == 104);
static_assert(offsetof(CciMediaInfo, Flags) == 80 && offsetof(CciMediaInfo, OpenSession) == 100);

enum : uint32_t {
  CCI_MEDIA_CD_ROM = 0x1,
  CCI_MEDIA_DOUBLE_DENSITY = 0x8,
  CCI_MEDIA_WRITE_ONCE = 0x10,
  CCI_MEDIA_REWRITABLE = 0x20,
  CCI_MEDIA_DVD_PLUS_RW = 0x40,
  CCI_MEDIA_DVD_RAM = 0x80,
  CCI_MEDIA_DVD_DASH_RW = 0x100,
  CCI_MEDIA_DVD_ROM = 0x200,
  CCI_MEDIA_READ_ONLY = 0x400,
  CCI_MEDIA_DVD_DASH_R = 0x800,
  CCI_MEDIA_MOUNT_RAINER = 0x1000,
  CCI_MEDIA_DVD_PLUS_R = 0x2000,
  CCI_MEDIA_BACKGROUND_FORMATTABLE = 0x4000,
  CCI_MEDIA_FORMAT_DONE = 0x20000,  // never set by this library
  CCI_MEDIA_DVD_DUAL_LAYER = 0x200000,
  CCI_MEDIA_BD = 0x400000,
};

// The drive's capabilities: write speeds, buffer and the media it writes.
struct CciDriveDetails {
  uint8_t Reserved[68];
  uint32_t Known;  // CCI_KNOWN_...
  uint32_t Reserved72;
  uint32_t FreeBufferBytes;
  uint32_t WriteSpeeds;        // one bit per speed the drive writes at (see ccilib_tables)
  uint32_t CurrentWriteSpeed;  // a multiple of 176 kB/s, at least 1
  uint32_t WriteSpeeds2;
  uint32_t CurrentWriteSpeed2;
  uint32_t Reserved96;
  uint32_t MediaProfiles;  // CCI_PROFILE_... bits
  uint32_t Reserved104[2];
};
static_assert(sizeof(CciDriveDetails) == 112);
static_assert(offsetof(CciDriveDetails, FreeBufferBytes) == 76 && offsetof(CciDriveDetails, MediaProfiles) == 100);

enum : uint32_t {
  CCI_KNOWN_BUFFER = 0x2,
  CCI_KNOWN_CURRENT_SPEED = 0x4,
  CCI_KNOWN_SPEEDS = 0x8,
};

enum : uint32_t {
  CCI_PROFILE_CDR = 0x1,
  CCI_PROFILE_CDRW = 0x2,
  CCI_PROFILE_DVD_RAM = 0x80,
  CCI_PROFILE_DVD_PLUS_RW = 0x100,
  CCI_PROFILE_DVD_DASH_R = 0x400,
  CCI_PROFILE_BD_R = 0x2000,
  CCI_PROFILE_BD_RE = 0x4000,
  CCI_PROFILE_HD_DVD_R = 0x20000,
  CCI_PROFILE_HD_DVD_RAM = 0x40000,
  CCI_PROFILE_DVD_DASH_RW = 0x200000,
  CCI_PROFILE_EASYWRITE = 0x1000000,
  CCI_PROFILE_DVD_PLUS_R = 0x8000000,
};

constexpr uint32_t kCciDriveNameSize = 36;
// The drive's name, with the firmware value over characters 27 to 30.
struct CciDriveIdentity {
  char ShortName[8];
  char Name[kCciDriveNameSize];
  uint8_t Reserved[68];
};
static_assert(sizeof(CciDriveIdentity) == 112);
constexpr uint32_t kCciFirmwareAt = 27;

#pragma pack(pop)

// Media and drive queries.
uint32_t CCI_GetMediaInfo(int Drive, CciMediaInfo* Media);
// At least one of the records must be given; the drive must be enabled for the identity.
uint32_t CCI_QueryDrive(int Drive, CciDriveIdentity* Identity, CciDriveDetails* Details);
// As CCI_QueryDrive, for a drive that need not be enabled.
uint32_t CCI_GetDriveDetails(int Drive, CciDriveIdentity* Identity, CciDriveDetails* Details);
// Unmounts the drive's volume and ejects its medium; waits (bounded) for the operation.
uint32_t CCI_UnmountEject(int Drive);

// SCSI commands through the pass-through. Direction: CCI_DATA_OUT, CCI_DATA_IN or neither.
enum : uint32_t {
  CCI_DATA_OUT = 0x1,
  CCI_DATA_IN = 0x2,
};
uint32_t ScsiCommand(int Drive, uint32_t Direction, uint32_t Length, void* Data, uint32_t CdbLength,
                     const uint8_t* Cdb);
// The SCSI status byte (0 good), or kCciVolumeNotOpened.
uint32_t ScsiTestUnitReady(int Drive);
uint32_t ScsiLoadMedium(int Drive);
uint32_t ScsiEjectMedium(int Drive);

// Packet commands.
constexpr uint32_t kCciSessionInfoSize = 16;
constexpr uint32_t kCciTrackInfoSize = 44;
uint32_t CCI_GetSessionInfo(int Drive, uint32_t Session, void* Result);
uint32_t CCI_GetTrackInfo(int Drive, uint32_t Track, void* Result);
uint32_t CCI_ReadData(int Drive, uint32_t Block, uint32_t Count, void* Buffer);
uint32_t CCI_WriteData(int Drive, uint32_t Mode, uint32_t Block, uint32_t Count, const void* Buffer,
                       uint32_t* Result);
uint32_t CCI_FlushCache(int Drive, uint32_t* Result);
uint32_t CCI_ReserveTrack(int Drive, uint32_t A, uint32_t B, uint32_t C, uint32_t* Result);
uint32_t CCI_CloseTrack(int Drive);
uint32_t CCI_CloseSession(int Drive);
uint32_t CCI_FormatUnit(int Drive, uint32_t A, uint32_t B, uint32_t C);
// Blank types the application sends.
constexpr uint32_t kCciBlankAll = 0;
constexpr uint32_t kCciBlankMinimal = 5;
constexpr uint32_t kCciBlankFull = 6;
constexpr uint32_t kCciBlankPlusRw = 9;
uint32_t CCI_Blank(int Drive, uint32_t BlankType, uint32_t LengthBlocks, uint32_t PacketSize);
// 1 when the disc was blanked (fully when Full), else 0.
int BlankDisc(int Drive, int Full);
// The transport the packet commands go through: the frame and its size.
uint32_t CCI_SendPacket(void* Frame, uint32_t Size);
