// The disc image engine's drive commands answered by the application's drive command library,
// so that the engine's disc device works on a real drive.
#pragma once
#include <image/drive_commands.h>

namespace disc {

// Lets the disc image engine work on a real drive by standing between its abstract drive interface
// and the drive command library; it declares no fields, and each call names its drive by index.
class CciDriveCommands : public image::DriveCommands {
 public:
  uint32_t TestUnitReady(int Drive) override;
  uint32_t QueryDrive(int Drive, image::CciDriveDetails* Details) override;
  uint32_t GetMediaInfo(int Drive, image::CciMediaInfo* Media) override;
  uint32_t GetSessionInfo(int Drive, uint32_t Session, image::CciSessionRecord* Record) override;
  uint32_t GetTrackInfo(int Drive, uint32_t Track, image::CciTrackRecord* Record) override;
  // The library moves at most kCciMaxTransferBlocks in one read or write: 32 blocks of 2048 bytes,
  // so 65536 bytes.
  uint32_t ReadData(int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer) override;
  uint32_t WriteData(int Drive, uint32_t Mode, uint32_t FirstBlock, uint32_t Count, const void* Data,
                     uint32_t* NextWritable) override;
  uint32_t FlushCache(int Drive, uint32_t* NextWritable) override;
  uint32_t ReserveTrack(int Drive, uint32_t Mode, uint32_t Size, uint32_t PacketSize, uint32_t* Track) override;
  uint32_t Blank(int Drive, uint32_t Mode, uint32_t Length, uint32_t PacketSize) override;
  uint32_t FormatUnit(int Drive, uint32_t Quick, uint32_t Arg2, uint32_t Arg3) override;
  // The library's CCI_CloseTrack takes only the drive, so Track has no counterpart there.
  uint32_t CloseTrack(int Drive, uint32_t Track) override;
  uint32_t CloseSession(int Drive, uint32_t Flag) override;
  // The library's ScsiCommand takes a direction word instead of ToDevice, and wants the length
  // before the data and the CDB last.
  uint32_t ScsiCommand(int Drive, const uint8_t* Cdb, uint32_t CdbLength, void* Data, uint32_t Length,
                       bool ToDevice) override;
};

}  // namespace disc
