// The disc device over a drive in memory: retries, track ends, the drive cache, unaligned
// writes and the preparation of a fresh packet track.
#include <gtest/gtest.h>
#include <image/disc_device.h>
#include <image/disc_transfers.h>
#include <image/engine_status.h>
#include <image/memory_drive.h>

#include <cstring>
#include <vector>

namespace {

using namespace image;
using Call = MemoryDrive::Call;

// Runs the device against a drive that logs its transfers in Calls and fails on request for chosen
// blocks. Initialize comes before any transfer, and Calls is cleared just before the step whose
// commands are compared. Writes work in packets of 32 blocks, which is where most of the numbers
// below come from.
std::vector<uint8_t> Blocks(uint32_t Count, uint8_t Fill) { return std::vector<uint8_t>(size_t(Count) * 2048, Fill); }

TEST(DiscDevice, RetryableReadIsTriedThreeTimes) {
  MemoryDrive drive = MemoryDrive::Closed(Blocks(64, 1));
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  std::vector<uint8_t> buffer(2048);
  // A fault without a count goes on failing; with a count it fails that many times and then the
  // read succeeds.
  drive.ReadFaults[5] = {kReadRetryable};
  drive.Calls.clear();
  EXPECT_EQ(kReadRetryable, device.ReadBlocks(buffer.data(), 5, 1));
  EXPECT_EQ(3u, drive.Calls.size());
  EXPECT_EQ(DriveStep::Read, device.LastCommand());

  drive.ReadFaults[5] = {kReadRetryable, 2};
  EXPECT_EQ(0u, device.ReadBlocks(buffer.data(), 5, 1)) << "the third try reads";
  drive.ReadFaults[5] = {kReadRecoveredData, 1};
  EXPECT_EQ(0u, device.ReadBlocks(buffer.data(), 5, 1)) << "recovered data is success";
  // The fault lasts for one try, so a retry would have succeeded and hidden the error code.
  drive.ReadFaults[5] = {kCommandFailed, 1};
  drive.Calls.clear();
  EXPECT_EQ(kCommandFailed, device.ReadBlocks(buffer.data(), 5, 1));
  EXPECT_EQ(1u, drive.Calls.size()) << "other failures are answered at once";
}

TEST(DiscDevice, AppendStopsAtTheTracksEnd) {
  MemoryDrive drive = MemoryDrive::Blank(1000);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  uint32_t track = 0;
  ASSERT_EQ(0u, device.ReserveNewTrack(0, 0, &track));
  const uint32_t size = device.Track().Size;
  // 1000 blocks hold 31 whole packets, 31 x 32 = 992.
  ASSERT_EQ(992u, size) << "rounded down to whole packets";
  std::vector<uint8_t> data = Blocks(32, 7);
  // A value no append returns, so the first answer of 0 is known to have been stored.
  uint32_t first = 99;
  for (uint32_t at = 0; at + 32 <= size; at += 32) {
    ASSERT_EQ(0u, device.AppendBlocks(data.data(), 32, &first));
    EXPECT_EQ(at, first);
  }
  EXPECT_EQ(size, device.NextWritable()) << "the last run ended exactly at the track's end";
  EXPECT_EQ(kStatusDiscFull, device.AppendBlocks(data.data(), 1, &first));
  // The last good append stored 960, so a refused one resets the answer to 0.
  EXPECT_EQ(0u, first);
}

TEST(DiscDevice, DriveCacheIsFlushedAfterATransferLength) {
  MemoryDrive drive = MemoryDrive::Blank(1000);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  ASSERT_EQ(0u, device.ReserveNewTrack(0, 0, nullptr));
  std::vector<uint8_t> data = Blocks(16, 7);
  drive.Calls.clear();
  EXPECT_EQ(0u, device.FlushCache()) << "nothing written yet";
  ASSERT_EQ(0u, device.WriteBlockRun(0, 16, data.data()));
  ASSERT_EQ(0u, device.WriteBlockRun(16, 16, data.data()));
  // The flush comes once 16 + 16 = 32 blocks are written. The earlier FlushCache sent no command,
  // as nothing was waiting.
  EXPECT_EQ((std::vector<Call>{{'W', 0, 16}, {'W', 16, 16}, {'F', 0, 0}}), drive.Calls);
  drive.FlushStatus = kCommandFailed;
  // 16 blocks do not reach the transfer length, so this write sends no flush and the failure shows
  // up only in the explicit one below.
  ASSERT_EQ(0u, device.WriteBlockRun(32, 16, data.data()));
  EXPECT_EQ(kCommandFailed, device.FlushCache());
  EXPECT_EQ(DriveStep::FlushCache, device.LastCommand());
}

TEST(DiscDevice, UnalignedWriteRewritesTheTouchedPackets) {
  MemoryDrive drive = MemoryDrive::Closed(Blocks(96, 1));
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  std::vector<uint8_t> data = Blocks(5, 9);
  drive.Calls.clear();
  // Blocks 30 to 34 cross the packet boundary at 32, so two packets are touched.
  ASSERT_EQ(0u, WriteUnaligned(device, 30, 5, data.data()));
  std::vector<Call> transfers;
  for (const Call& c : drive.Calls)
    if (c.Op != 'F') transfers.push_back(c);
  // Each packet is read whole, merged and written back before the next one is read.
  EXPECT_EQ((std::vector<Call>{{'R', 0, 32}, {'W', 0, 32}, {'R', 32, 32}, {'W', 32, 32}}), transfers);
  for (uint32_t b = 28; b < 37; ++b) EXPECT_EQ(b >= 30 && b < 35 ? 9 : 1, drive.Block(b)[0]) << b;

  // Packets in the middle go straight from the data; the last partial one is merged.
  std::vector<uint8_t> long_run = Blocks(40, 4);
  // Blocks 20 to 59 are the last 12 of the packet at 0 and the first 28 of the packet at 32, so
  // 18, 19 and 60 to 63 must keep their old 1.
  ASSERT_EQ(0u, WriteUnaligned(device, 20, 40, long_run.data()));
  for (uint32_t b = 18; b < 64; ++b) EXPECT_EQ(b >= 20 && b < 60 ? 4 : 1, drive.Block(b)[0]) << b;
}

TEST(DiscDevice, ReadDataWaitsWhileTheDriveBecomesReady) {
  MemoryDrive drive = MemoryDrive::Closed(Blocks(32, 1));
  std::vector<uint8_t> buffer(2048);
  // Static, so that the lambda can count without a capture; it is reset by hand because the value
  // outlives one run of the test.
  static int waits;
  waits = 0;
  const RetryWait count = [](uint32_t) { ++waits; };
  drive.ReadFaults[3] = {0x81300031, 2};
  EXPECT_EQ(0u, ReadData(drive, 0, 3, 1, buffer.data(), count));
  EXPECT_EQ(2, waits);
  drive.ReadFaults[3] = {0x81300035};
  waits = 0;
  EXPECT_EQ(0x81300035u, ReadData(drive, 0, 3, 1, buffer.data(), count));
  // The first try and five more make six reads, with a wait before each repeat.
  EXPECT_EQ(5, waits) << "five more tries at most";
}

TEST(DiscDevice, PreparePacketTrackZeroesOnlyABlankDisc) {
  MemoryDrive blank = MemoryDrive::Blank(2000);
  DiscDevice fresh(blank, 4);
  ASSERT_EQ(0u, fresh.Initialize());
  ASSERT_EQ(0u, fresh.PreparePacketTrack());
  EXPECT_EQ(1u, blank.Tracks.size());
  // One packet has been written at the start of the track.
  EXPECT_EQ(32u, blank.Tracks[0].NextWritable);

  // A disc with a recorded track keeps every block.
  MemoryDrive recorded = MemoryDrive::Closed(Blocks(400, 3));
  DiscDevice used(recorded, 4);
  ASSERT_EQ(0u, used.Initialize());
  recorded.Calls.clear();
  EXPECT_EQ(kStatusDiscNotBlank, used.PreparePacketTrack());
  for (const Call& c : recorded.Calls) EXPECT_NE('W', c.Op);
  EXPECT_EQ(3, recorded.Block(0)[0]);

  // An open track with nothing recorded, but a file system at its start (a rewritable disc
  // written in place), is not blank either.
  MemoryDrive rewritten = MemoryDrive::Blank(2000);
  uint32_t track;
  ASSERT_EQ(0u, rewritten.ReserveTrack(4, 1, 0, 32, &track));
  // The signature starts with a zero byte, so it is copied by length. Writing straight into the
  // drive's memory leaves the track still marked as unrecorded.
  std::memcpy(rewritten.Block(16), "\0BEA01", 6);
  DiscDevice inPlace(rewritten, 4);
  ASSERT_EQ(0u, inPlace.Initialize());
  EXPECT_EQ(kStatusDiscNotBlank, inPlace.PreparePacketTrack());
  EXPECT_EQ('B', rewritten.Block(16)[1]);
}

TEST(DiscDevice, PreparePacketTrackFallsBackToASmallTrack) {
  MemoryDrive blank = MemoryDrive::Blank(2000);
  DiscDevice device(blank, 4);
  ASSERT_EQ(0u, device.Initialize());
  // Only the first write at block 0 fails, which is what sends the preparation down its second
  // path.
  blank.WriteFaults[0] = {kWriteInvalidAddress, 1};
  EXPECT_EQ(0u, device.PreparePacketTrack());
  ASSERT_EQ(2u, blank.Tracks.size()) << "the 320-block track, then the packet track";
  EXPECT_EQ(320u, blank.Tracks[0].Size);
  EXPECT_EQ(320u, blank.Tracks[1].Start);
  EXPECT_EQ(0u, blank.Media.OpenSession) << "formatted on the way";
}

}  // namespace
