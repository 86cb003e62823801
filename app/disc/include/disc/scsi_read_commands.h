// The engine's drive commands for reading what a written disc holds: session and track
// information and data blocks go to the drive as SCSI commands through the pass-through, which
// reaches a drive whatever file system has its volume. Every other command is the drive command
// library's.
#pragma once
#include "disc/cci_drive_commands.h"

namespace disc {

class ScsiReadCommands : public CciDriveCommands {
 public:
  uint32_t GetSessionInfo(int Drive, uint32_t Session, image::CciSessionRecord* Record) override;
  uint32_t GetTrackInfo(int Drive, uint32_t Track, image::CciTrackRecord* Record) override;
  uint32_t ReadData(int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer) override;
};

}  // namespace disc
