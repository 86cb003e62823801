// The drive command calls the disc image engine makes, and the records they fill. The
// application's drive command library answers them for a recorder; MemoryDrive answers them
// for blocks in memory. Every call answers 0 or the command's error word.
#pragma once
#include <cstddef>
#include <cstdint>

namespace image {

#pragma pack(push, 1)

// Flags of CciDriveDetails::Flags.
constexpr uint32_t kDriveWriteSpeedKnown = 0x04;
constexpr uint32_t kDriveWriteSpeedListKnown = 0x08;

// The drive's capabilities; the engine reads the flags and the transfer length.
struct CciDriveDetails {
  uint32_t Words[17];
  uint32_t Flags;
  uint32_t Reserved72;
  uint32_t TransferBlocks;  // the drive's free buffer length, in blocks
  uint32_t More[8];
};
static_assert(sizeof(CciDriveDetails) == 112);
static_assert(offsetof(CciDriveDetails, Flags) == 68 && offsetof(CciDriveDetails, TransferBlocks) == 76);

// Media flags of CciMediaInfo::Flags the engine tests.
constexpr uint32_t kMediaNoCacheFlush1 = 0x20;
constexpr uint32_t kMediaNoCacheFlush2 = 0x80;
constexpr uint32_t kMediaHasSessions = 0x10;
constexpr uint32_t kMediaManyTracks1 = 0x800;
constexpr uint32_t kMediaManyTracks2 = 0x2000;

struct CciMediaInfo {
  uint32_t Words[20];
  uint32_t Flags;
  uint32_t CapacityBlocks;
  uint32_t Reserved88;
  uint32_t LastTrack;
  uint32_t LastSession;
  uint32_t OpenSession;  // non-zero: FormatIfNeeded formats
};
static_assert(sizeof(CciMediaInfo) == 104);
static_assert(offsetof(CciMediaInfo, Flags) == 80 && offsetof(CciMediaInfo, OpenSession) == 100);

struct CciSessionRecord {
  uint32_t Session;
  uint32_t FirstTrack;
  uint32_t LastTrack;
  uint32_t Value;
};
static_assert(sizeof(CciSessionRecord) == 16);

constexpr uint32_t kTrackComplete = 2;
struct CciTrackRecord {
  uint32_t Track;
  uint32_t Session;  // 255 marks a track the close-session code passes over
  uint32_t Words8[2];
  uint32_t DataMode;  // 1 for the reader image
  uint32_t State;
  uint32_t Start;
  uint32_t NextWritable;
  uint32_t Free;
  uint32_t Size;
  uint16_t PacketSize;
  uint16_t BlocksBeforeNextWritable;  // between the last recorded block and the next writable
};
static_assert(sizeof(CciTrackRecord) == 44);
static_assert(offsetof(CciTrackRecord, Start) == 24 && offsetof(CciTrackRecord, BlocksBeforeNextWritable) == 42);

#pragma pack(pop)

// The most blocks one read or write command moves.
constexpr uint32_t kMaxTransferBlocks = 32;

class DriveCommands {
 public:
  virtual ~DriveCommands() = default;
  virtual uint32_t TestUnitReady(int Drive) = 0;
  virtual uint32_t QueryDrive(int Drive, CciDriveDetails* Details) = 0;
  virtual uint32_t GetMediaInfo(int Drive, CciMediaInfo* Media) = 0;
  virtual uint32_t GetSessionInfo(int Drive, uint32_t Session, CciSessionRecord* Record) = 0;
  virtual uint32_t GetTrackInfo(int Drive, uint32_t Track, CciTrackRecord* Record) = 0;
  // At most kMaxTransferBlocks blocks.
  virtual uint32_t ReadData(int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer) = 0;
  virtual uint32_t WriteData(int Drive, uint32_t Mode, uint32_t FirstBlock, uint32_t Count, const void* Data,
                             uint32_t* NextWritable) = 0;
  virtual uint32_t FlushCache(int Drive, uint32_t* NextWritable) = 0;
  virtual uint32_t ReserveTrack(int Drive, uint32_t Mode, uint32_t Size, uint32_t PacketSize, uint32_t* Track) = 0;
  virtual uint32_t Blank(int Drive, uint32_t Mode, uint32_t Length, uint32_t PacketSize) = 0;
  virtual uint32_t FormatUnit(int Drive, uint32_t Quick, uint32_t Arg2, uint32_t Arg3) = 0;
  virtual uint32_t CloseTrack(int Drive, uint32_t Track) = 0;
  // Flag 1: leave the disc appendable (a new session may follow); 0: finalise it.
  virtual uint32_t CloseSession(int Drive, uint32_t Flag) = 0;
  // One SCSI command: Cdb of CdbLength bytes, Length bytes of data in (ToDevice false) or out.
  virtual uint32_t ScsiCommand(int Drive, const uint8_t* Cdb, uint32_t CdbLength, void* Data, uint32_t Length,
                               bool ToDevice) = 0;
};

// The error word a command answers when it fails (the command library's generic failure).
constexpr uint32_t kCommandFailed = 0x21100001;

}  // namespace image
