/*
 * Drives one disc drive through DriveCommands and keeps what it last reported about the medium,
 * session and track. Initialize comes first, because the flush countdown and the track limits used
 * by later writes are filled there. Appended data goes to the next writable block, and the single
 * write path moves that position on and flushes the drive's cache after a set number of blocks.
 * Blanking and formatting make the kept records stale, so they run Initialize again. LastCommand_
 * is set before a command is sent, so after a failure it tells which step was under way.
 */
#include "image/disc_device.h"

#include <algorithm>
#include <cstring>

#include "image/engine_status.h"
#include "image/portable_helpers.h"

namespace image {

namespace {
constexpr int kReadAttempts = 3;
// The fallback of PreparePacketTrack: a small track whose blocks are zeroed in runs.
constexpr uint32_t kFallbackTrackBlocks = 320;
constexpr uint32_t kZeroRunBlocks = 16;
// Blocks where a disc that holds a file system carries its recognition sequence and anchor.
constexpr uint32_t kProbedBlocks[] = {16, 256};
// A blank of whole packets with their 7 link blocks each, after the lead-in's 150.
constexpr uint32_t kLeadInBlocks = 150;
constexpr uint32_t kLinkedPacketBlocks = kPacketBlocks + 7;
}  // namespace

DiscDevice::DiscDevice(DriveCommands& Commands, int Drive) : Commands_(Commands), Drive_(Drive) {}

uint32_t DiscDevice::Initialize() {
  if (uint32_t s = TestUnitReady()) return s;
  if (uint32_t s = RefreshMediaInfo()) return s;
  if (uint32_t s = QueryDrive()) return s;
  // The session number comes from the media record and the countdown below from the drive record,
  // so both must be read before this point.
  if (uint32_t s = ReadSessionInfo(Media_.LastSession)) return s;
  SessionValue_ = Session_.Value;
  BlocksUntilFlush_ = int32_t(TransferBlocks_);
  // A blank disc has no track yet: its first reservation reads one.
  ReadTrackInfoRounded(1);
  return 0;
}

uint32_t DiscDevice::TestUnitReady() {
  LastCommand_ = DriveStep::TestUnitReady;
  return Commands_.TestUnitReady(Drive_);
}

uint32_t DiscDevice::RefreshMediaInfo() {
  LastCommand_ = DriveStep::MediaInfo;
  return Commands_.GetMediaInfo(Drive_, &Media_);
}

uint32_t DiscDevice::GetLastTrackNumber() {
  RefreshMediaInfo();
  return Media_.LastTrack;
}

uint32_t DiscDevice::QueryDrive() {
  LastCommand_ = DriveStep::QueryDrive;
  const uint32_t s = Commands_.QueryDrive(Drive_, &DriveRecord_);
  if (s == 0) TransferBlocks_ = DriveRecord_.TransferBlocks;
  return s;
}

uint32_t DiscDevice::ReadSessionInfo(uint32_t Number) {
  LastCommand_ = DriveStep::SessionInfo;
  const uint32_t s = Commands_.GetSessionInfo(Drive_, Number, &Session_);
  if (s == 0) SessionNumber_ = Number;
  return s;
}

uint32_t DiscDevice::ReadTrackInfo(uint32_t Number) {
  LastCommand_ = DriveStep::TrackInfo;
  const uint32_t s = Commands_.GetTrackInfo(Drive_, Number, &Track_);
  // On failure the previous track's number and write position stay in place.
  if (s == 0) {
    TrackNumber_ = Number;
    NextWritable_ = Track_.NextWritable;
  }
  return s;
}

uint32_t DiscDevice::ReadTrackInfoRounded(uint32_t Number) {
  const uint32_t s = ReadTrackInfo(Number);
  // A trailing part packet is cut off, so the room check in AppendBlocks counts whole packets
  // only.
  if (s == 0) Track_.Size -= Track_.Size % kPacketBlocks;
  return s;
}

uint32_t DiscDevice::ReadBlocks(void* Buffer, uint32_t FirstBlock, uint32_t Count) {
  LastCommand_ = DriveStep::Read;
  if (!Buffer) return kStatusMissingArgument;
  uint32_t s = 0;
  // Only kReadRetryable leads to another attempt, and after the third it is returned. Recovered
  // data counts as success; other errors end the loop at once.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    s = Commands_.ReadData(Drive_, FirstBlock, Count, Buffer);
    if (s == 0 || s == kReadRecoveredData) return 0;
    if (s != kReadRetryable) return s;
  }
  return s;
}

// The countdown starts at TransferBlocks_: with 64 and runs of 16 blocks, the fourth write brings
// it to 0 and flushes. A failed write changes neither the countdown nor the write position.
uint32_t DiscDevice::WriteBlockRun(uint32_t FirstBlock, uint32_t Count, const void* Data) {
  LastCommand_ = DriveStep::Write;
  uint32_t next = 0;
  const uint32_t s = Commands_.WriteData(Drive_, 0, FirstBlock, Count, Data, &next);
  if (s) return s;
  NextWritable_ = next;
  BlocksUntilFlush_ -= int32_t(Count);
  // Written data is unflushed until the drive's cache is, whichever way this write ends.
  Flushed_ = false;
  if (BlocksUntilFlush_ > 0) return 0;
  BlocksUntilFlush_ = int32_t(TransferBlocks_);
  // On such media the automatic flush is skipped, but Flushed_ stays false, so an explicit
  // FlushCache still sends the command.
  if (Media_.Flags & (kMediaNoCacheFlush1 | kMediaNoCacheFlush2)) return 0;
  return FlushCache();
}

uint32_t DiscDevice::AppendBlocks(const void* Data, uint32_t Count, uint32_t* FirstBlock) {
  if (FirstBlock) *FirstBlock = 0;
  // The sums are 64-bit so they cannot wrap. In a track of 320 blocks from 0, 16 blocks at 310
  // would end at 326, so nothing is written; earlier data is flushed and the disc is reported
  // full.
  if (uint64_t(Track_.Start) + Track_.Size < uint64_t(NextWritable_) + Count) {
    FlushCache();
    return kStatusDiscFull;
  }
  const uint32_t first = NextWritable_;
  const uint32_t s = WriteBlockRun(first, Count, Data);
  if (s == 0 && FirstBlock) *FirstBlock = first;
  return s;
}

uint32_t DiscDevice::FlushCache() {
  // Nothing is sent unless something was written since the last flush. A failed flush leaves the
  // flag false, so a later call tries again.
  if (Flushed_) return 0;
  LastCommand_ = DriveStep::FlushCache;
  uint32_t next = 0;
  const uint32_t s = Commands_.FlushCache(Drive_, &next);
  if (s) return s;
  BlocksUntilFlush_ = int32_t(TransferBlocks_);
  Flushed_ = true;
  return 0;
}

uint32_t DiscDevice::ReserveNewTrack(uint32_t Mode, uint32_t Size, uint32_t* Track) {
  LastCommand_ = DriveStep::ReserveTrack;
  uint32_t track = 0;
  const uint32_t s = Commands_.ReserveTrack(Drive_, Mode, Size, Mode == 1 ? kPacketBlocks : 0, &track);
  if (s) return s;
  if (Track) *Track = track;
  // Only a reservation with Size 0 is read back here. With an explicit size, Track_ and
  // NextWritable_ still describe the track read before.
  if (Size == 0) return ReadTrackInfoRounded(track);
  return 0;
}

uint32_t DiscDevice::BlankPackets(uint32_t Mode) {
  LastCommand_ = DriveStep::Blank;
  const uint32_t capacity = Media_.CapacityBlocks > kLeadInBlocks ? Media_.CapacityBlocks - kLeadInBlocks : 0;
  // The division comes first so that only whole packets count: room for ten packets with their
  // link blocks gives ten times kPacketBlocks, and a remainder is dropped.
  const uint32_t s = Commands_.Blank(Drive_, Mode, capacity / kLinkedPacketBlocks * kPacketBlocks, kPacketBlocks);
  if (s == 0 && Mode == 0) return Initialize();
  return s;
}

uint32_t DiscDevice::FormatIfNeeded(uint32_t Flag) {
  if (uint32_t s = RefreshMediaInfo()) return s;
  if (Media_.OpenSession == 0) return 0;
  LastCommand_ = DriveStep::FormatUnit;
  if (uint32_t s = Commands_.FormatUnit(Drive_, Flag == 0 ? 1 : 0, 0, 0)) return s;
  return Initialize();
}

// The first blocks of a disc are zeroed only when nothing is recorded there: no track holds
// data and neither the recognition sequence nor the anchor block reads back with content.
// Unrecorded blocks of a packet-written disc do not read at all.
bool DiscDevice::DiscStartIsUnused() {
  // A failed query counts as used, so a disc whose state is unknown is not zeroed.
  if (RefreshMediaInfo()) return false;
  // A local record keeps this scan from replacing Track_ and NextWritable_.
  CciTrackRecord track{};
  for (uint32_t n = 1; n <= Media_.LastTrack; ++n) {
    if (Commands_.GetTrackInfo(Drive_, n, &track)) return false;
    if (track.State == kTrackComplete || track.NextWritable != track.Start) return false;
  }
  std::vector<uint8_t> block(kBlockSize);
  for (uint32_t probe : kProbedBlocks) {
    if (Commands_.ReadData(Drive_, probe, 1, block.data()) != 0) continue;
    if (std::any_of(block.begin(), block.end(), [](uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

uint32_t DiscDevice::WriteZeros(uint32_t FirstBlock, uint32_t Count) {
  static const std::vector<uint8_t> zeros(size_t(kZeroRunBlocks) * kBlockSize);
  // The last run may be shorter: 40 blocks go out as 16, 16 and 8.
  for (uint32_t done = 0; done < Count; done += kZeroRunBlocks)
    if (uint32_t s = WriteBlockRun(FirstBlock + done, std::min(kZeroRunBlocks, Count - done), zeros.data())) return s;
  return 0;
}

// Makes at most two passes, each reserving a packet track and zeroing blocks 0 to 31 in two runs.
// Only a failure of the first run can lead to the second pass; an error in the second run or the
// flush is returned at once.
uint32_t DiscDevice::PreparePacketTrack() {
  if (!DiscStartIsUnused()) return kStatusDiscNotBlank;
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t track = 0;
    if (uint32_t s = ReserveNewTrack(1, 0, &track)) return s;
    ReadTrackInfoRounded(track);
    uint32_t s = WriteZeros(0, kZeroRunBlocks);
    if (s == 0) {
      if ((s = WriteZeros(kZeroRunBlocks, kZeroRunBlocks)) == 0) s = FlushCache();
      return s;
    }
    if (pass == 1) return s;
    // Only these two errors call for the small track; after other errors the next pass simply
    // reserves again.
    if (s == kWriteInvalidAddress || s == kWriteIncompatibleMedium) {
      // The drive wants a small track written first before a packet track can start at 0.
      if ((s = ReserveNewTrack(0, kFallbackTrackBlocks, nullptr))) return s;
      if ((s = WriteZeros(0, kFallbackTrackBlocks))) return s;
      if ((s = FlushCache())) return s;
      if ((s = RefreshMediaInfo())) return s;
      // The session left open by the small track is dealt with before the second pass, and
      // Initialize then replaces the records that the format made stale.
      if (Media_.OpenSession) {
        LastCommand_ = DriveStep::FormatUnit;
        if ((s = Commands_.FormatUnit(Drive_, 1, 0, 0))) return s;
        if ((s = Initialize())) return s;
      }
    }
  }
  return 0;
}

}  // namespace image
