/*
 * Forwards each drive command to the drive command library and hands the library's answer word
 * back, where 0 is success. Drive details and media information go through a local record of the
 * library's own type that is copied out only on success; session and track records are handed over
 * as raw memory for the library to fill. The methods use no state of the object, so none depends
 * on an earlier call.
 */
#include "disc/cci_drive_commands.h"

#include <cstring>

#include "disc/ccilib.h"

namespace disc {

// The engine's records and the library's have the same sizes and layouts; only the names of
// their fields differ.
static_assert(sizeof(image::CciDriveDetails) == sizeof(::CciDriveDetails));
static_assert(sizeof(image::CciMediaInfo) == sizeof(::CciMediaInfo));
// The library copies exactly this many bytes through an untyped pointer, so a smaller record would
// be overrun.
static_assert(sizeof(image::CciSessionRecord) == kCciSessionInfoSize);
static_assert(sizeof(image::CciTrackRecord) == kCciTrackInfoSize);

// ScsiTestUnitReady answers with an error word or the raw SCSI status byte; a CHECK CONDITION (2)
// and a volume that did not open both become kCciFailed here.
uint32_t CciDriveCommands::TestUnitReady(int Drive) {
  return ScsiTestUnitReady(Drive) == 0 ? kCciSuccess : kCciFailed;
}

uint32_t CciDriveCommands::QueryDrive(int Drive, image::CciDriveDetails* Details) {
  ::CciDriveDetails details{};
  // Without an identity the library skips the drive's name and its enabled check. Speeds or buffer
  // space the drive did not report stay 0, with their Known bits clear.
  const uint32_t answer = CCI_QueryDrive(Drive, nullptr, &details);
  if (!answer) std::memcpy(Details, &details, sizeof details);
  return answer;
}

uint32_t CciDriveCommands::GetMediaInfo(int Drive, image::CciMediaInfo* Media) {
  ::CciMediaInfo media{};
  const uint32_t answer = CCI_GetMediaInfo(Drive, &media);
  // The library clears the record and sets its flags before it can fail, so the copy waits for
  // success to keep a half-filled record from the caller.
  if (!answer) std::memcpy(Media, &media, sizeof media);
  return answer;
}

uint32_t CciDriveCommands::GetSessionInfo(int Drive, uint32_t Session, image::CciSessionRecord* Record) {
  return CCI_GetSessionInfo(Drive, Session, Record);
}

uint32_t CciDriveCommands::GetTrackInfo(int Drive, uint32_t Track, image::CciTrackRecord* Record) {
  return CCI_GetTrackInfo(Drive, Track, Record);
}

uint32_t CciDriveCommands::ReadData(int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer) {
  return CCI_ReadData(Drive, FirstBlock, Count, Buffer);
}

uint32_t CciDriveCommands::WriteData(int Drive, uint32_t Mode, uint32_t FirstBlock, uint32_t Count, const void* Data,
                                     uint32_t* NextWritable) {
  return CCI_WriteData(Drive, Mode, FirstBlock, Count, Data, NextWritable);
}

uint32_t CciDriveCommands::FlushCache(int Drive, uint32_t* NextWritable) { return CCI_FlushCache(Drive, NextWritable); }

uint32_t CciDriveCommands::ReserveTrack(int Drive, uint32_t Mode, uint32_t Size, uint32_t PacketSize,
                                        uint32_t* Track) {
  return CCI_ReserveTrack(Drive, Mode, Size, PacketSize, Track);
}

uint32_t CciDriveCommands::Blank(int Drive, uint32_t Mode, uint32_t Length, uint32_t PacketSize) {
  return CCI_Blank(Drive, Mode, Length, PacketSize);
}

uint32_t CciDriveCommands::FormatUnit(int Drive, uint32_t Quick, uint32_t Arg2, uint32_t Arg3) {
  return CCI_FormatUnit(Drive, Quick, Arg2, Arg3);
}

// The second argument is ignored: the library's close commands take the drive alone.
uint32_t CciDriveCommands::CloseTrack(int Drive, uint32_t) { return CCI_CloseTrack(Drive); }

uint32_t CciDriveCommands::CloseSession(int Drive, uint32_t) { return CCI_CloseSession(Drive); }

uint32_t CciDriveCommands::ScsiCommand(int Drive, const uint8_t* Cdb, uint32_t CdbLength, void* Data, uint32_t Length,
                                       bool ToDevice) {
  // A command without data gets direction 0 whatever ToDevice says.
  const uint32_t direction = Length == 0 ? 0u : ToDevice ? uint32_t(CCI_DATA_OUT) : uint32_t(CCI_DATA_IN);
  return ::ScsiCommand(Drive, direction, Length, Data, CdbLength, Cdb);
}

}  // namespace disc
