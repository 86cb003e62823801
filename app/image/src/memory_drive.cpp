/*
 * Plays an optical drive in memory: the disc's blocks are one byte array, and tracks, sessions and
 * media details are plain tables that the commands read and change. Closed and Blank make the two
 * starting states, a finished one-track disc and an empty open one. Reads, writes and flushes are
 * logged in Calls, and set faults or close failures make chosen commands fail. Code that adds or
 * removes tracks or sessions has to call Renumber afterwards, since the media counts are derived
 * from the tables.
 */
#include "image/memory_drive.h"

#include <cstring>

#include "image/engine_status.h"

namespace image {

namespace {
constexpr uint32_t kDriveTransferBlocks = 32;
}

MemoryDrive MemoryDrive::Closed(const std::vector<uint8_t>& Image) {
  MemoryDrive d;
  d.Bytes = Image;
  // Pads the image to whole blocks, so 2049 bytes become 4096 with 2048-byte blocks. This comes
  // before the track is made because its size is taken from the capacity.
  d.Bytes.resize((Image.size() + kBlock - 1) / kBlock * kBlock);
  CciTrackRecord t{};
  t.Track = 1;
  t.Session = 1;
  t.DataMode = 1;
  t.State = kTrackComplete;
  t.Size = d.Capacity();
  d.Tracks.push_back(t);
  d.Sessions.push_back({1, 1, 1, 0});
  d.Media.Flags = kMediaHasSessions;
  d.Renumber();
  return d;
}

MemoryDrive MemoryDrive::Blank(uint32_t CapacityBlocks) {
  MemoryDrive d;
  d.Bytes.assign(size_t(CapacityBlocks) * kBlock, 0);
  d.Sessions.push_back({1, 1, 0, 0});
  d.Media.Flags = kMediaHasSessions;
  d.Media.OpenSession = 1;
  d.Renumber();
  return d;
}

// Brings the derived values back in line with the tables. Only the last session's LastTrack is
// updated, so earlier sessions keep the one they ended with.
void MemoryDrive::Renumber() {
  Details.TransferBlocks = kDriveTransferBlocks;
  Media.CapacityBlocks = Capacity();
  Media.LastTrack = uint32_t(Tracks.size());
  Media.LastSession = uint32_t(Sessions.size());
  if (!Sessions.empty()) Sessions.back().LastTrack = uint32_t(Tracks.size());
}

// Finds the lowest faulty block in the range and uses up one of its failures. With Times at 2 the
// fault strikes twice and is then removed, while 0 makes it permanent. A call over several faulty
// blocks counts against the first alone.
uint32_t MemoryDrive::FaultAt(std::map<uint32_t, Fault>& Faults, uint32_t First, uint32_t Count) {
  for (auto it = Faults.lower_bound(First); it != Faults.end() && it->first < uint64_t(First) + Count; ++it) {
    // The status is copied first because erase makes the iterator invalid.
    const uint32_t status = it->second.Status;
    if (it->second.Times && --it->second.Times == 0) Faults.erase(it);
    return status;
  }
  return 0;
}

uint32_t MemoryDrive::TestUnitReady(int) { return 0; }

uint32_t MemoryDrive::QueryDrive(int, CciDriveDetails* D) {
  *D = Details;
  return 0;
}

uint32_t MemoryDrive::GetMediaInfo(int, CciMediaInfo* M) {
  *M = Media;
  return 0;
}

// Sessions are numbered from 1, so number 1 is the entry at index 0.
uint32_t MemoryDrive::GetSessionInfo(int, uint32_t Session, CciSessionRecord* R) {
  if (Session == 0 || Session > Sessions.size()) return kCommandFailed;
  *R = Sessions[Session - 1];
  return 0;
}

uint32_t MemoryDrive::GetTrackInfo(int, uint32_t Track, CciTrackRecord* R) {
  if (Track == 0 || Track > Tracks.size()) return kCommandFailed;
  *R = Tracks[Track - 1];
  return 0;
}

// The call is logged before it is checked, so refused and failing reads are in the log too. A read
// that fails leaves the buffer as it was.
uint32_t MemoryDrive::ReadData(int, uint32_t First, uint32_t Count, void* Buffer) {
  Calls.push_back({'R', First, Count});
  if (!Buffer || Count > kMaxTransferBlocks || uint64_t(First) + Count > Capacity()) return kCommandFailed;
  if (const uint32_t status = FaultAt(ReadFaults, First, Count)) return status;
  std::memcpy(Buffer, Block(First), size_t(Count) * kBlock);
  return 0;
}

uint32_t MemoryDrive::WriteData(int, uint32_t, uint32_t First, uint32_t Count, const void* Data,
                                uint32_t* NextWritable) {
  Calls.push_back({'W', First, Count});
  if (!Data || Count > kMaxTransferBlocks || uint64_t(First) + Count > Capacity()) return kCommandFailed;
  // A fault anywhere in the range stops the whole write, so no block of it is stored.
  if (const uint32_t status = FaultAt(WriteFaults, First, Count)) return status;
  std::memcpy(Block(First), Data, size_t(Count) * kBlock);
  uint32_t next = First + Count;
  if (!Tracks.empty()) {
    CciTrackRecord& t = Tracks.back();
    // The position only moves forward, so rewriting earlier blocks does not set it back. In a
    // track of 100 blocks from 0, writing 32 blocks at 0 gives a next block of 32 and leaves 68
    // free.
    if (next > t.NextWritable) t.NextWritable = next;
    next = t.NextWritable;
    t.Free = t.Start + t.Size > next ? t.Start + t.Size - next : 0;
  }
  if (NextWritable) *NextWritable = next;
  return 0;
}

uint32_t MemoryDrive::FlushCache(int, uint32_t* NextWritable) {
  Calls.push_back({'F', 0, 0});
  // The position is filled in even when FlushStatus makes the flush fail.
  if (NextWritable) *NextWritable = Tracks.empty() ? 0 : Tracks.back().NextWritable;
  return FlushStatus;
}

uint32_t MemoryDrive::ReserveTrack(int, uint32_t, uint32_t Size, uint32_t PacketSize, uint32_t* Track) {
  // A last track with nothing recorded is the disc's free space: a reservation takes its place.
  if (!Tracks.empty() && Tracks.back().State != kTrackComplete && Tracks.back().NextWritable == Tracks.back().Start)
    Tracks.pop_back();
  const uint32_t start = Tracks.empty() ? 0 : Tracks.back().Start + Tracks.back().Size;
  if (start >= Capacity() || (Size && uint64_t(start) + Size > Capacity())) return kCommandFailed;
  CciTrackRecord t{};
  t.Track = uint32_t(Tracks.size() + 1);
  t.Session = uint32_t(Sessions.size());
  t.DataMode = 1;
  t.State = 1;
  t.Start = start;
  t.NextWritable = start;
  // Size 0 takes all that is left: with 1000 blocks and a finished track over the first 300, the
  // new track gets 700.
  t.Size = Size ? Size : Capacity() - start;
  t.Free = t.Size;
  t.PacketSize = uint16_t(PacketSize);
  Tracks.push_back(t);
  Renumber();
  if (Track) *Track = t.Track;
  return 0;
}

// The capacity stays the same, and the fault tables and call logs are not touched.
uint32_t MemoryDrive::Blank(int, uint32_t, uint32_t, uint32_t) {
  std::memset(Bytes.data(), 0, Bytes.size());
  Tracks.clear();
  Sessions.assign(1, {1, 1, 0, 0});
  Media.OpenSession = 1;
  Renumber();
  return 0;
}

uint32_t MemoryDrive::FormatUnit(int, uint32_t, uint32_t, uint32_t) {
  Media.OpenSession = 0;
  return 0;
}

uint32_t MemoryDrive::CloseTrack(int, uint32_t Track) {
  // The counter is shared with CloseSession, so a value of 2 makes the next two close calls of
  // either kind fail before anything changes.
  if (CloseFailures) return --CloseFailures, CloseStatus;
  if (Track == 0 || Track > Tracks.size()) return kCommandFailed;
  CciTrackRecord& t = Tracks[Track - 1];
  t.State = kTrackComplete;
  // The track shrinks to what was written, so the next reservation starts right after it: 300
  // blocks written of 1000 leave a size of 300.
  t.Size = t.NextWritable - t.Start;
  t.Free = 0;
  return 0;
}

uint32_t MemoryDrive::CloseSession(int, uint32_t Flag) {
  if (CloseFailures) return --CloseFailures, CloseStatus;
  SessionCloseFlags.push_back(Flag);
  Media.OpenSession = 0;
  // A nonzero flag leaves room for more sessions by adding a new, empty one, which Renumber then
  // counts.
  if (Flag) Sessions.push_back({uint32_t(Sessions.size() + 1), 0, 0, 0});
  Renumber();
  return 0;
}

// Carries out no command: it keeps the command bytes for later inspection, and a buffer to be read
// into comes back filled with zeros.
uint32_t MemoryDrive::ScsiCommand(int, const uint8_t* Cdb, uint32_t CdbLength, void* Data, uint32_t Length,
                                  bool ToDevice) {
  if (!Cdb || !CdbLength) return kCommandFailed;
  CommandsSent.emplace_back(Cdb, Cdb + CdbLength);
  if (!ToDevice && Data) std::memset(Data, 0, Length);
  return 0;
}

}  // namespace image
