/*
 * Asks a disc drive about its sessions and tracks, and reads blocks from it, by building ten-byte
 * SCSI commands by hand. The two queries send theirs through DataIn into a zeroed byte vector,
 * then pick fields out at fixed offsets and build a local record. The caller's record is assigned
 * only after the needed commands have succeeded, so a failure leaves it as it was. Block reads
 * skip the vector and fill the caller's buffer directly.
 */
#include "disc/scsi_read_commands.h"

#include <cstring>
#include <vector>

#include "ccilib/ccilib_internal.h"
#include "disc/ccilib.h"

namespace disc {
namespace {

using ccilib::BigEndian32;

constexpr uint32_t kTenByteCdb = 10;
constexpr uint8_t kRead10 = 0x28, kReadDiscInformation = 0x51, kReadTrackInformation = 0x52;
constexpr uint8_t kByTrackNumber = 1, kBySessionNumber = 2;

// Disc information: sessions and the tracks of the last one (their numbers' low bytes).
constexpr uint32_t kDiscInformationLength = 34;
constexpr size_t kSessionCountAt = 4, kFirstTrackOfLastAt = 5, kLastTrackOfLastAt = 6;

// Track information.
constexpr uint32_t kTrackInformationLength = 36;
constexpr size_t kTrackNumberAt = 2, kSessionNumberAt = 3, kTrackFlagsAt = 6, kAddressFlagsAt = 7, kStartAt = 8,
                 kNextWritableAt = 12, kFreeAt = 16, kPacketSizeAt = 20, kSizeAt = 24;
constexpr uint8_t kBlankTrack = 0x40, kNextWritableValid = 0x01;
// The engine's track states: nothing recorded, recorded and still taking data, complete.
constexpr uint32_t kTrackBlank = 0, kTrackOpen = 1;

// The vector's current size is the transfer length, so it must be sized before the call.
uint32_t DataIn(int Drive, const uint8_t (&Cdb)[kTenByteCdb], std::vector<uint8_t>* Answer) {
  return ScsiCommand(Drive, CCI_DATA_IN, static_cast<uint32_t>(Answer->size()), Answer->data(), kTenByteCdb, Cdb);
}

uint32_t ReadTrackInformation(int Drive, uint8_t AddressType, uint32_t Number, std::vector<uint8_t>* Answer) {
  Answer->assign(kTrackInformationLength, 0);
  // The number goes out high byte first: 300 (0x12C) is sent as 0, 0, 1, 0x2C.
  const uint8_t cdb[kTenByteCdb] = {kReadTrackInformation, AddressType, uint8_t(Number >> 24), uint8_t(Number >> 16),
                                    uint8_t(Number >> 8), uint8_t(Number), 0, 0, kTrackInformationLength, 0};
  return DataIn(Drive, cdb, Answer);
}

}  // namespace

uint32_t ScsiReadCommands::GetSessionInfo(int Drive, uint32_t Session, image::CciSessionRecord* Record) {
  if (!Record) return kCciInvalidArgument;
  std::vector<uint8_t> disc(kDiscInformationLength, 0);
  const uint8_t cdb[kTenByteCdb] = {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, kDiscInformationLength, 0};
  if (uint32_t s = DataIn(Drive, cdb, &disc)) return s;
  const uint32_t sessions = disc[kSessionCountAt];
  // Session 0 is the last one: what a media record that counts no sessions asks for.
  if (Session == 0) Session = sessions;
  // Still 0 here means the drive reported no sessions at all, so there is no last one to describe.
  if (Session == 0 || Session > sessions) return kCciFailed;
  image::CciSessionRecord r{};
  r.Session = Session;
  if (Session == sessions) {
    r.FirstTrack = disc[kFirstTrackOfLastAt];
    r.LastTrack = disc[kLastTrackOfLastAt];
  } else {
    // An earlier session ends where the next one's first track begins.
    std::vector<uint8_t> track;
    if (uint32_t s = ReadTrackInformation(Drive, kBySessionNumber, Session, &track)) return s;
    r.FirstTrack = track[kTrackNumberAt];
    if (uint32_t s = ReadTrackInformation(Drive, kBySessionNumber, Session + 1, &track)) return s;
    // If session 2 starts with track 5, session 1 ends with track 4.
    r.LastTrack = track[kTrackNumberAt] - 1;
  }
  *Record = r;
  return kCciSuccess;
}

uint32_t ScsiReadCommands::GetTrackInfo(int Drive, uint32_t Track, image::CciTrackRecord* Record) {
  if (!Record) return kCciInvalidArgument;
  std::vector<uint8_t> t;
  if (uint32_t s = ReadTrackInformation(Drive, kByTrackNumber, Track, &t)) return s;
  image::CciTrackRecord r{};
  r.Track = t[kTrackNumberAt];
  r.Session = t[kSessionNumberAt];
  r.Start = BigEndian32(t, kStartAt);
  const bool appendable = t[kAddressFlagsAt] & kNextWritableValid;
  // Without a valid next writable address the end of the track stands in: start 1000 and size 500
  // give 1500.
  r.NextWritable = appendable ? BigEndian32(t, kNextWritableAt) : r.Start + BigEndian32(t, kSizeAt);
  r.Free = BigEndian32(t, kFreeAt);
  r.Size = BigEndian32(t, kSizeAt);
  r.PacketSize = static_cast<uint16_t>(BigEndian32(t, kPacketSizeAt));
  // Blank is tested first, so a blank track that can also be appended to is reported as blank, not
  // open.
  r.State = (t[kTrackFlagsAt] & kBlankTrack) ? kTrackBlank : appendable ? kTrackOpen : image::kTrackComplete;
  *Record = r;
  return kCciSuccess;
}

uint32_t ScsiReadCommands::ReadData(int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer) {
  // The count travels in one byte of the command, so the limit must not exceed 255: 256 would go
  // out as 0.
  if (!Buffer || Count > image::kMaxTransferBlocks) return kCciInvalidArgument;
  const uint8_t cdb[kTenByteCdb] = {kRead10, 0, uint8_t(FirstBlock >> 24), uint8_t(FirstBlock >> 16),
                                    uint8_t(FirstBlock >> 8), uint8_t(FirstBlock), 0, 0, uint8_t(Count), 0};
  return ::ScsiCommand(Drive, CCI_DATA_IN, Count * kCciBlockSize, Buffer, kTenByteCdb, cdb);
}

}  // namespace disc
