// The reader volume's device: where its track starts, its allocation cursor, space bitmap and
// packet states, and extents written over packets.
#include <gtest/gtest.h>
#include <image/image_device.h>
#include <image/memory_drive.h>

#include <cstring>

namespace {

using namespace image;

// A disc of one fixed-packet data track of Blocks blocks.
MemoryDrive PacketDisc(uint32_t Blocks) {
  MemoryDrive d = MemoryDrive::Closed(std::vector<uint8_t>(size_t(Blocks) * 2048, 0));
  // Packet size 32 and data mode 1 are values FindImageStart accepts; the tests below change them
  // to get a refusal.
  d.Tracks[0].PacketSize = 32;
  d.Tracks[0].DataMode = 1;
  return d;
}

TEST(ImageDevice, FindsTheImageTrackOrRefusesIt) {
  struct Case {
    const char* What;
    uint32_t DataMode, PacketSize, Start;
    uint32_t Answer;
  } cases[] = {
      {"fixed packets of 32", 1, 32, 0, 0}, {"fixed packets of 16", 1, 16, 64, 0}, {"audio mode", 2, 32, 0, 1},
      {"packets of 64", 1, 64, 0, 1},       {"start off a packet", 1, 32, 16, 1},
  };
  for (const Case& c : cases) {
    MemoryDrive drive = PacketDisc(4000);
    drive.Tracks[0].DataMode = c.DataMode;
    drive.Tracks[0].PacketSize = uint16_t(c.PacketSize);
    drive.Tracks[0].Start = c.Start;
    ImageDevice device(drive, 4, 2);
    ASSERT_EQ(0u, device.Initialize());
    EXPECT_EQ(c.Answer, device.FindImageStart()) << c.What;
    // The cursor starts 512 blocks after the track, so a track at 64 gives 576. A refused track
    // leaves it at 0xFFFFFFFF.
    EXPECT_EQ(c.Answer ? 0xFFFFFFFFu : c.Start + 512, device.NextAllocation()) << c.What;
  }
  // An empty last session: the track of the session before it.
  MemoryDrive two = PacketDisc(4000);
  // The new last session has no first track, so the search steps back to session 1.
  two.Sessions.push_back({2, 0, 0, 0});
  two.Media.LastSession = 2;
  ImageDevice device(two, 4, 2);
  ASSERT_EQ(0u, device.Initialize());
  EXPECT_EQ(0u, device.FindImageStart());
  MemoryDrive lone = PacketDisc(4000);
  lone.Sessions[0].FirstTrack = 0;
  ImageDevice alone(lone, 4, 2);
  alone.Initialize();
  EXPECT_EQ(1u, alone.FindImageStart()) << "a single session has none before it";
}

TEST(ImageDevice, AllocationCursorAndPackets) {
  MemoryDrive drive = PacketDisc(4000);
  ImageDevice device(drive, 4, 2);
  ASSERT_EQ(0u, device.Initialize());
  ASSERT_EQ(0u, device.FindImageStart());
  auto first = device.AllocateImageExtent(10, false, false, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(512u, first->First);
  EXPECT_EQ(10u * 2048, first->Data.size());
  // The cursor moves on by 1024 blocks here, not by the 10 asked for. The next extent moves it by
  // just its length, from 1536 to 1546.
  EXPECT_EQ(1536u, device.NextAllocation());
  EXPECT_EQ(1536u, device.AllocateImageExtent(10, false, false, false)->First);
  EXPECT_EQ(1546u, device.NextAllocation());
  // 1546 is rounded up to 1568, which is 49 x 32.
  EXPECT_EQ(1568u, device.AllocateImageExtent(1, false, true, false)->First) << "aligned to the packet";
  EXPECT_EQ(1568u, device.RoundDownToPacket(1590));
  // The one-block extent left the cursor at 1569, so aligning moves it to 1600. The partition
  // starts there, and the block numbers below depend on it.
  device.AlignCursorToPacket();
  EXPECT_EQ(1600u, device.PartitionStart());
  // 4000 - 1600 - 258 = 2142 blocks hold 66 whole packets, which makes 2112.
  EXPECT_EQ(32u * ((4000 - 1600 - 258) / 32), device.UsableBlocks());
  auto typed = device.NewExtentRecordAt(1700, 2, 1);
  // The record keeps its block relative to the partition: 1700 - 1600 = 100.
  EXPECT_EQ(100u, typed->First);
  EXPECT_EQ(1700u, typed->AbsoluteFirstBlock());
  EXPECT_EQ(0, typed->AsLongAd().ExtentLocation.PartitionReferenceNumber);
  // The type given as the last argument sets the partition reference: 1 gives 0, 3 gives 1, and 0
  // is stored as type 0xFFFF.
  EXPECT_EQ(1, device.NewExtentRecordAt(5, 1, 3)->AsLongAd().ExtentLocation.PartitionReferenceNumber);
  EXPECT_EQ(0xFFFF, device.NewExtentRecordAt(5, 1, 0)->TypeValue);
  EXPECT_EQ(16u, device.NextUniqueId());
  EXPECT_EQ(17u, device.NextUniqueId());
}

TEST(ImageDevice, BitmapAndPacketStates) {
  MemoryDrive drive = PacketDisc(4000);
  ImageDevice device(drive, 4, 3);
  ASSERT_EQ(0u, device.Initialize());
  ASSERT_EQ(0u, device.FindImageStart());
  ASSERT_TRUE(device.AllocSpaceBitmap());
  const uint32_t usable = device.UsableBlocks();
  // A set bit means free, so a new bitmap starts with every block taken.
  EXPECT_EQ(0u, device.CountFreeBlocks());
  // The bits follow the 24-byte header. The usable count is a multiple of 32, so dividing by 8
  // loses nothing.
  std::fill(device.SpaceBitmap().begin() + 24, device.SpaceBitmap().begin() + 24 + usable / 8, 0xFF);
  device.MarkUsed(0, 10);
  device.MarkUsed(usable - 1, 50);  // past the end: only the last block
  // Ten blocks at the start and one at the end are taken, 11 in all.
  EXPECT_EQ(usable - 11, device.CountFreeBlocks());
  device.BitmapTag(700);
  // Finishing comes after the tag's location is set, so the sealed tag includes it.
  device.FinishBitmapTag();
  udf::DescriptorTag tag;
  std::memcpy(&tag, device.SpaceBitmap().data(), sizeof tag);
  EXPECT_EQ(264, tag.TagIdentifier);
  // The device's last constructor argument comes back as the descriptor version.
  EXPECT_EQ(3, tag.DescriptorVersion);
  EXPECT_EQ(700u, tag.TagLocation);

  ASSERT_TRUE(device.AllocPacketTable());
  device.SetPacketState(40, 15);
  // Writing 2 over 15 shows that the old bits are cleared first; merely adding bits would leave
  // 15.
  device.SetPacketState(40, 2);
  device.SetPacketState(0xFFFFFF, 3);  // outside the table: ignored
  EXPECT_EQ(2, device.PacketState(40));
  // A state fills half a byte: the 2 sits in the high half and the low half stays 0.
  EXPECT_EQ(0x20, device.PacketTable()[28]);
  EXPECT_EQ(1, device.PacketTable()[20]);
}

// The media and drive words the reader volume's caller tests, read from the records Initialize
// fills; the session value stays the last session's after the image track's session is read.
TEST(ImageDevice, MediaAndDriveQueries) {
  struct Case {
    const char* What;
    uint32_t MediaFlags, DriveFlags, SessionValue;
    bool Rewritable;
    uint32_t KindConstant;
    bool NoSessionValue, SpeedKnown, SpeedListKnown;
  } cases[] = {
      {"nothing set", 0, 0, 0, false, 360, true, false, false},
      {"rewritable, speed known", 0x20, 0x04, 7, true, 360, false, true, false},
      {"0x08 before the track flags", 0x08 | 0x800, 0x08, 1, false, 493, false, false, true},
      {"0x800", 0x800, 0x0C, 0, false, 496, true, true, true},
      {"0x2000", 0x2000 | 0x20, 0x02, 3, true, 496, false, false, false},
  };
  for (const Case& c : cases) {
    MemoryDrive drive = PacketDisc(4000);
    drive.Media.Flags = c.MediaFlags;
    drive.Media.CapacityBlocks = 359847;
    drive.Details.Flags = c.DriveFlags;
    drive.Sessions.push_back({2, 0, 0, c.SessionValue});  // an empty last session
    // Session 1 gets a value other than 0, so the rows that expect no session value would fail if
    // reading that session replaced the last session's value.
    drive.Sessions[0].Value = 99;
    drive.Media.LastSession = 2;
    ImageDevice device(drive, 4, 2);
    ASSERT_EQ(0u, device.Initialize()) << c.What;
    ASSERT_EQ(0u, device.FindImageStart()) << c.What;  // reads session 1
    EXPECT_EQ(c.Rewritable, device.IsRewritableMedia()) << c.What;
    // 0x08 is tested before 0x800, so the row with both gives 493. 0x800 or 0x2000 without it
    // gives 496, and the rest stay at 360 whether rewritable or not.
    EXPECT_EQ(c.KindConstant, device.MediaKindConstant()) << c.What;
    EXPECT_EQ(c.NoSessionValue, device.HasNoSessionValue()) << c.What;
    // Bit 0x04 of the drive flags answers this query and 0x08 the next one; the row with 0x0C sets
    // both.
    EXPECT_EQ(c.SpeedKnown, device.WriteSpeedKnown()) << c.What;
    EXPECT_EQ(c.SpeedListKnown, device.WriteSpeedListKnown()) << c.What;
    EXPECT_EQ(359847u, device.MediaCapacity()) << c.What;
  }
}

TEST(ImageDevice, ExtentWriteKeepsTheRestOfItsPackets) {
  MemoryDrive drive = PacketDisc(200);
  for (uint32_t b = 0; b < 200; ++b) std::memset(drive.Block(b), 0xEE, 2048);
  ImageDevice device(drive, 4, 2);
  ASSERT_EQ(0u, device.Initialize());
  ExtentRecord e;
  // This record has no partition type, so 20 is the drive's own block number. The extent ends at
  // block 59 and fills neither of the two packets it touches.
  e.First = 20;
  e.Blocks = 40;
  e.Bytes = 40 * 2048;
  e.Data.assign(e.Bytes, 0x11);
  ASSERT_EQ(0u, e.WriteTo(device));
  EXPECT_EQ(0xEE, drive.Block(19)[2047]);
  EXPECT_EQ(0x11, drive.Block(20)[0]);
  EXPECT_EQ(0x11, drive.Block(59)[2047]);
  EXPECT_EQ(0xEE, drive.Block(60)[0]);
  ExtentRecord empty;
  // A block count alone is not enough: the record holds no bytes, so the write is refused.
  empty.Blocks = 3;
  EXPECT_NE(0u, empty.WriteTo(device)) << "no data to write";
}

TEST(ImageDevice, CopyIntoStaysInsideItsBuffer) {
  std::vector<uint8_t> buffer(4 * 2048, 0);
  const std::vector<uint8_t> data(2048 + 10, 7);
  // The block's top byte is not part of its place in the buffer.
  ASSERT_TRUE(ExtentRecord::CopyInto(buffer, 0x01000001, data.data(), data.size()));
  // The low 24 bits give block 1, so the 2058 bytes fill 2048 to 4105 and the bytes on both sides
  // stay 0.
  EXPECT_EQ(0, buffer[2047]);
  EXPECT_EQ(7, buffer[2048]);
  EXPECT_EQ(7, buffer[2 * 2048 + 9]);
  EXPECT_EQ(0, buffer[2 * 2048 + 10]);
  // Block 3 is the last of four and has 2048 bytes of room, 10 fewer than the data needs.
  EXPECT_FALSE(ExtentRecord::CopyInto(buffer, 3, data.data(), data.size())) << "past the end";
  // Block 5 starts beyond the buffer, so even a single byte is refused.
  EXPECT_FALSE(ExtentRecord::CopyInto(buffer, 5, data.data(), 1));
  EXPECT_EQ(0, buffer[3 * 2048]) << "nothing copied";
}

}  // namespace
