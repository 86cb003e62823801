// One recordable disc in one drive, block by block and below any file system: its media,
// session and track records, its next writable block and when the drive's cache is flushed.
// It speaks to the recorder only through the drive commands it is given. Blocks are 2048 bytes
// and packets 32 blocks; every user relies on both.
#pragma once
#include <cstdint>
#include <vector>

#include "image/drive_commands.h"

namespace image {

constexpr uint32_t kPacketBlocks = 32;
constexpr uint32_t kPacketBytes = kPacketBlocks * 2048;

// The step a DiscDevice attempted last (LastCommand), for callers' error reports.
enum class DriveStep : uint32_t {
  TestUnitReady = 0,
  SessionInfo = 3,
  MediaInfo = 4,
  QueryDrive = 5,
  TrackInfo = 6,
  Read = 7,
  Write = 8,
  FlushCache = 9,
  ReserveTrack = 10,
  CloseTrack = 11,
  CloseSession = 12,
  FormatUnit = 23,
  Blank = 25,
  ModePage = 31,
};

class DiscDevice {
 public:
  // Drive: 0 for drive A. The commands outlive the device.
  DiscDevice(DriveCommands& Commands, int Drive);
  DiscDevice(const DiscDevice&) = delete;
  DiscDevice& operator=(const DiscDevice&) = delete;

  // Every user calls this first: drive ready, media, drive, last session and its track.
  uint32_t Initialize();
  uint32_t TestUnitReady();
  uint32_t RefreshMediaInfo();
  uint32_t GetLastTrackNumber();
  uint32_t QueryDrive();
  uint32_t ReadSessionInfo(uint32_t Session);
  uint32_t ReadTrackInfo(uint32_t Track);
  // ReadTrackInfo, with the track size rounded down to whole packets.
  uint32_t ReadTrackInfoRounded(uint32_t Track);

  // At most kPacketBlocks blocks; a recovered read is success, a retryable one is tried three
  // times in all.
  uint32_t ReadBlocks(void* Buffer, uint32_t FirstBlock, uint32_t Count);
  uint32_t WriteBlockRun(uint32_t FirstBlock, uint32_t Count, const void* Data);
  // Writes at the next writable block; kStatusDiscFull when the run would pass the track's end.
  uint32_t AppendBlocks(const void* Data, uint32_t Count, uint32_t* FirstBlock);
  uint32_t FlushCache();
  uint32_t ReserveNewTrack(uint32_t Mode, uint32_t Size, uint32_t* Track);
  uint32_t BlankPackets(uint32_t Mode);
  uint32_t FormatIfNeeded(uint32_t Flag);
  // Makes a fresh fixed-packet track usable by zeroing the disc's first blocks; refused with
  // kStatusDiscNotBlank unless the disc holds nothing but the track this call reserves.
  uint32_t PreparePacketTrack();

  int Drive() const { return Drive_; }
  DriveCommands& Commands() { return Commands_; }
  DriveStep LastCommand() const { return LastCommand_; }
  const CciDriveDetails& DriveRecord() const { return DriveRecord_; }
  const CciMediaInfo& Media() const { return Media_; }
  const CciSessionRecord& Session() const { return Session_; }
  uint32_t SessionNumber() const { return SessionNumber_; }
  // The last session's value as Initialize read it (later session reads leave it).
  uint32_t SessionValue() const { return SessionValue_; }
  const CciTrackRecord& Track() const { return Track_; }
  uint32_t TrackNumber() const { return TrackNumber_; }
  uint32_t NextWritable() const { return NextWritable_; }
  uint32_t TransferBlocks() const { return TransferBlocks_; }

  // The in-memory copy of the disc's first blocks (reader_image.h): made on first use, with
  // the block after the highest one stored.
  std::vector<uint8_t>& RamImage() { return RamImage_; }
  uint32_t& RamImageEnd() { return RamImageEnd_; }

 private:
  bool DiscStartIsUnused();
  uint32_t WriteZeros(uint32_t FirstBlock, uint32_t Count);

  DriveCommands& Commands_;
  int Drive_;
  CciDriveDetails DriveRecord_{};
  CciMediaInfo Media_{};
  CciSessionRecord Session_{};
  uint32_t SessionNumber_ = 0;
  CciTrackRecord Track_{};
  uint32_t TrackNumber_ = 0;
  uint32_t SessionValue_ = 0;
  uint32_t TransferBlocks_ = 0;
  uint32_t NextWritable_ = 0;
  int32_t BlocksUntilFlush_ = 0;
  bool Flushed_ = true;  // a flush before any write does nothing
  DriveStep LastCommand_ = DriveStep::TestUnitReady;
  std::vector<uint8_t> RamImage_;
  uint32_t RamImageEnd_ = 0;
};

}  // namespace image
