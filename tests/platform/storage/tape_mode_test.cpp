// Tape mode and log pages as the engine reads and sets them: the block descriptor and the
// pages at the engine's allocation lengths, strict MODE SELECT, compression, partitions through
// the medium partition page and their selection, and the log pages.
#include "tape_test_fixture.h"

namespace storage::test {
namespace {

using namespace tapecdb;

// Reads mode and log pages from the emulated drive, alters a few bytes, sends the lists back and
// checks what the drive then reports. A mode list has a 4-byte header, an 8-byte block descriptor
// and then the page, so index 12 is the page code, 13 its length and 14 onward its fields. Most
// checks turn on those offsets. Refused lists must leave the drive as it was, which the tests show
// by reading the pages again. Partition tests also look at position, data and the cartridge's own
// state, since a page that reads well proves little about the tape.
TEST_F(TapeTest, ModePagesAnswerAtTheEngineAllocationLengths) {
  Load();
  struct {
    uint8_t Page;
    uint32_t Length;
  } Cases[] = {{0x00, 12}, {0x0F, 28}, {0x10, 28}, {0x11, 24}, {0x20, 24}};
  for (const auto& C : Cases) {
    std::vector<uint8_t> M = Sense(C.Page);
    ASSERT_EQ(C.Length, M.size()) << int(C.Page);
    // The length byte does not count itself, so a 28-byte answer says 27.
    EXPECT_EQ(C.Length - 1, M[0]);
    EXPECT_EQ(8, M[3]) << "a block descriptor";
    EXPECT_EQ(0x24, M[4]) << "the cartridge's density";
    EXPECT_EQ(512u, uint32_t(M[9] << 16 | M[10] << 8 | M[11]));
    // Page 0 is the bare header and descriptor, 12 bytes, so index 12 would be out of range.
    if (C.Page) {
      EXPECT_EQ(C.Page, M[12]);
    }
  }
  EXPECT_EQ(0x10, Sense(0x00)[2] & 0x70) << "buffered mode";
  EXPECT_EQ(10, Sense(0x20)[13]) << "the vendor page's length";
  std::vector<uint8_t> Compression = Sense(0x0F);
  EXPECT_EQ(0xC0, Compression[14]) << "capable and enabled";
  EXPECT_EQ(0x20u, Be32(Compression, 16));

  EXPECT_SENSE(Run(ModeSense6(0x2A), 32), 5, 0x24, 0) << "a SCSI tape has no capabilities page";
  // The top two bits of the third byte choose the kind of values: 0xCF asks for the saved values
  // of page 0x0F, and 0x4F further down for its changeable bits.
  EXPECT_SENSE(Run({0x1A, 0, 0xCF, 0, 28, 0}, 28), 5, 0x39, 0) << "saved values";
  Answer A = Run({0x1A, 0x08, 0x3F, 0, 255, 0}, 255);
  ASSERT_GOOD(A);
  EXPECT_EQ(0, A.Data[3]) << "no block descriptor asked";
  // The sum is the header and the pages 0x0F, 0x10, 0x11 and 0x20 at their full sizes.
  EXPECT_EQ(4u + 16 + 16 + 12 + 12, A.Data.size()) << "every page";
  A = Run({0x1A, 0, 0x4F, 0, 28, 0}, 28);
  ASSERT_GOOD(A);
  EXPECT_EQ(0x80, A.Data[14]) << "changeable: the enable bit";
}

TEST_F(TapeTest, ACapabilitiesTapeAnswersPage2AAsTheEngineReadsIt) {
  // The drive is replaced before loading, so that the cartridge goes into the new one.
  MakeDrive(TapeModel::CapabilitiesTape({1, true, "ZEV", "VIRTUAL ATAPI", "1.00"}));
  Load();
  std::vector<uint8_t> M = Sense(0x2A);
  ASSERT_EQ(32u, M.size());
  EXPECT_EQ(0x2A, M[12]);
  EXPECT_EQ(0, M[16] & 0x03) << "writable, not segment-organised";
  EXPECT_TRUE(M[17] & 0x20) << "partitions";
  EXPECT_EQ(0, M[18] & 0x10) << "the transfer limit is given";
  EXPECT_EQ(128u, Be16(M, 24)) << "64 KB of 512-byte blocks";
  EXPECT_EQ(1024u, Be16(M, 28));
  M[16] |= 0x02;
  EXPECT_SENSE(Select(M), 5, 0x26, 0) << "the page cannot be changed";
  // Undoing the one bit makes the same list acceptable. A page that cannot be changed may still be
  // sent, provided its values match.
  M[16] &= ~0x02;
  EXPECT_GOOD(Select(M)) << "sent back as read";
}

TEST_F(TapeTest, TheBlockLengthIsSetAsTheEngineSetsItAndBadListsChangeNothing) {
  Load();
  std::vector<uint8_t> M = Sense(0x00);
  M[9] = 0x00, M[10] = 0x80, M[11] = 0x00;  // 32768
  ASSERT_GOOD(Select(M));
  EXPECT_EQ(0x80, Sense(0x00)[10]);
  // Density 0x7F stands for keeping the present one. The length goes back to 0x000200, 512 bytes,
  // which the snapshots below then hold.
  M[4] = 0x7F;  // no change of density
  M[10] = 0x02;
  ASSERT_GOOD(Select(M));
  EXPECT_EQ(0x02, Sense(0x00)[10]);

  std::vector<uint8_t> Base = Sense(0x00), Page0F = Sense(0x0F);
  // The list is taken by value, so each case spoils its own copy of the snapshot.
  auto With = [](std::vector<uint8_t> V, size_t At, uint8_t B) {
    V[At] = B;
    return V;
  };
  // Each case has one fault. The sense code tells where it lies: 0x24 for the command itself, 0x26
  // for a field in the list, 0x1A for a list that ends too early. A page length of 0x20 at byte
  // 13, for example, would run to byte 46 of a 28-byte list.
  struct {
    const char* What;
    std::vector<uint8_t> Cdb, List;
    int Asc;
  } Cases[] = {
      {"descriptor length 4", ModeSelect6(12), With(Base, 3, 4), 0x26},
      {"block length too long", ModeSelect6(12), With(Base, 9, 0x10), 0x26},
      {"another density", ModeSelect6(12), With(Base, 4, 0x13), 0x26},
      {"buffered mode 2", ModeSelect6(12), With(Base, 2, 0x20), 0x26},
      {"unchangeable bit", ModeSelect6(28), With(Page0F, 14, 0x00), 0x26},
      {"unknown algorithm", ModeSelect6(28), With(Page0F, 19, 0x55), 0x26},
      {"unknown page", ModeSelect6(28), With(Page0F, 12, 0x0E), 0x26},
      {"page past the list", ModeSelect6(28), With(Page0F, 13, 0x20), 0x1A},
      {"header cut short", ModeSelect6(3), {0, 0, 0x10}, 0x1A},
      {"saving pages", {0x15, 0x11, 0, 0, 12, 0}, Base, 0x24},
      {"list longer than the data", ModeSelect6(40), Base, 0x24},
  };
  for (const auto& C : Cases) {
    std::vector<uint8_t> L = C.List;
    // Byte 0 is the data length when read and is cleared for sending. The shortest list has three
    // bytes, so both indexes exist.
    L[0] = L[1] = 0;
    Answer A = Send(C.Cdb, L);
    EXPECT_SENSE(A, 5, C.Asc, 0) << C.What;
  }
  // After all the refusals the pages must equal the snapshots, so a list is checked in full before
  // any of it takes effect.
  EXPECT_EQ(Base, Sense(0x00));
  EXPECT_EQ(Page0F, Sense(0x0F));
}

TEST_F(TapeTest, CompressionIsSwitchedThroughItsPage) {
  Load();
  std::vector<uint8_t> M = Sense(0x0F);
  M[14] &= 0x7F;
  // Clearing the top bit of byte 14 stops compression of writes, while this bit keeps
  // decompression of reads on. The capability bit 0x40 goes back unchanged, as it must.
  M[15] |= 0x80;
  ASSERT_GOOD(Select(M));
  EXPECT_EQ(0x40, Sense(0x0F)[14]) << "capable, disabled";
  EXPECT_EQ(0, Sense(0x10)[26]) << "the configuration page agrees";
}

TEST_F(TapeTest, PartitionsAreMadeAndSelectedAsTheEngineDoesIt) {
  Load();
  // The engine's first try: the drive chooses the sizes.
  std::vector<uint8_t> M = Sense(0x11);
  EXPECT_EQ(1, M[14]) << "one additional partition at most";
  EXPECT_EQ(0, M[15]);
  std::fill(M.begin() + 20, M.begin() + 24, 0);
  // The top three bits of byte 16 choose how partitions are made, and exactly one may be set. The
  // mask clears them and keeps the unit bits; 0x40 leaves the sizes to the drive.
  M[16] = uint8_t((M[16] & 0x1F) | 0x40);
  M[15] = 1;
  ASSERT_GOOD(Select(M));
  M = Sense(0x11);
  EXPECT_EQ(1, M[15]);
  EXPECT_EQ(64u, Be16(M, 20)) << "128 blocks, in kilobytes";
  EXPECT_EQ(64u, Be16(M, 22));

  ASSERT_GOOD(Write(0, 3));
  ASSERT_GOOD(Run(Locate(kChangePartition, 0, 1)));
  Position P = Where();
  EXPECT_EQ(1u, P.Partition);
  EXPECT_EQ(0u, P.Block);
  EXPECT_EQ(1, Sense(0x10)[15]) << "the active partition";
  ASSERT_GOOD(Write(100, 2));
  // Without the change flag the tape stays in partition 1, where two blocks were written, so block
  // 3 is past its data even though partition 0 has three.
  EXPECT_SENSE(Run(Locate(0, 3)), 8, 0x00, 0x05) << "partition 1 ends at 2";

  // The engine's other way: the device configuration page.
  M = Sense(0x10);
  // Bit 0x40 asks for a change of the active partition, and byte 15 names it. The read of blocks 0
  // to 2 below shows that the change also puts the tape at the partition's start.
  M[14] |= 0x40;
  M[15] = 0;
  ASSERT_GOOD(Select(M));
  EXPECT_EQ(0u, Where().Partition);
  Answer A = Read(3);
  ASSERT_GOOD(A);
  EXPECT_EQ(TapeBlocks(0, 3), A.Data);
  A = Run(LogSense(0x31), 36);
  ASSERT_GOOD(A);
  // The log counts whole kilobytes: 125 blocks are 62.5 KB and are reported as 62.
  EXPECT_EQ((128u - 3) * 512 / 1024, Be32(A.Data, 8)) << "partition 0 remaining";
  EXPECT_EQ(63u, Be32(A.Data, 16)) << "partition 1 remaining";

  // Partitioning is taken at the beginning of a partition only, and empties the cartridge.
  M = Sense(0x11);
  M[16] = uint8_t((M[16] & 0x1F) | 0x40);
  M[15] = 0;
  // The read above left the tape at block 3, so the request is out of sequence. The same list
  // passes after a rewind.
  EXPECT_SENSE(Select(M), 5, 0x2C, 0);
  ASSERT_GOOD(Run(Rewind()));
  ASSERT_GOOD(Select(M));
  EXPECT_EQ(0, Sense(0x11)[15]);
  EXPECT_SENSE(Read(1), 8, 0x00, 0x05);
}

TEST_F(TapeTest, PartitionSizesFollowThePageTheEngineFallsBackTo) {
  // At 512 bytes a block, 1 MB is 2048 blocks, so 32 MB gives 65536.
  Load("DDS-2", 131072);  // 64 MB, sparse
  struct {
    const char* What;
    uint8_t Bits, Additional;
    // In the accepted rows a size of 0 or 0xFFFF takes what the other partition leaves: 1024 KB is
    // 2048 blocks, and the rest is 131072 - 2048 = 129024. Two zeros leave nothing to reckon from
    // and are refused.
    uint16_t Size0, Size1;
    uint32_t Expect0, Expect1;  // blocks; 0: refused
  } Cases[] = {
      {"given sizes in MB, the first takes the rest", 0x30, 1, 0, 32, 65536, 65536},
      {"the second takes the rest", 0x30, 1, 16, 0, 32768, 98304},
      {"in KB", 0x28, 1, 1024, 0xFFFF, 2048, 129024},
      {"fixed partitions", 0x80, 0, 0, 0, 65536, 65536},
      {"one partition", 0x40, 0, 0, 0, 131072, 0},
      {"too large", 0x30, 1, 40, 40, 0, 0},
      {"two without a size", 0x30, 1, 0, 0, 0, 0},
      {"three partitions", 0x40, 2, 0, 0, 0, 0},
      {"two ways at once", 0x60, 1, 0, 0, 0, 0},
  };
  for (const auto& C : Cases) {
    // The page is read anew for each case, because an accepted one changes the layout the next
    // starts from.
    std::vector<uint8_t> Before = Sense(0x11), M = Before;
    M[15] = C.Additional;
    M[16] = C.Bits;
    M[20] = uint8_t(C.Size0 >> 8), M[21] = uint8_t(C.Size0);
    M[22] = uint8_t(C.Size1 >> 8), M[23] = uint8_t(C.Size1);
    Answer A = Select(M);
    if (!C.Expect0) {
      EXPECT_SENSE(A, 5, 0x26, 0) << C.What;
      EXPECT_EQ(Before, Sense(0x11)) << C.What;
      continue;
    }
    EXPECT_GOOD(A) << C.What;
    std::vector<uint32_t> Sizes;
    // Sizes come from the cartridge's state, in blocks, so the page's own units cannot hide an
    // error.
    Drive->WithCartridge([&](TapeCartridge* T) {
      for (const TapePartition& P : T->State().Partitions) Sizes.push_back(P.Size);
    });
    std::vector<uint32_t> Expect = {C.Expect0};
    if (C.Expect1) Expect.push_back(C.Expect1);
    EXPECT_EQ(Expect, Sizes) << C.What;
  }
  Drive->WithCartridge([](TapeCartridge* T) { T->State().WriteProtected = true; });
  std::vector<uint8_t> M = Sense(0x11);
  M[16] = 0x40;
  EXPECT_SENSE(Select(M), 7, 0x27, 0);
}

TEST_F(TapeTest, LogPagesListTapeAlertAndCapacityAsTheEngineParsesThem) {
  Load();
  Answer A = Run(LogSense(0x00), 68);
  ASSERT_GOOD(A);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0, 0, 3, 0x00, 0x2E, 0x31}), A.Data);

  // The answer is a 4-byte header and four parameters of 8 bytes: code, control byte, length, then
  // a 4-byte value. Parameter 1 has its value at byte 8, parameter 2 at 16.
  A = Run(LogSense(0x31), 36);
  ASSERT_GOOD(A);
  ASSERT_EQ(36u, A.Data.size()) << "at least 0x20 bytes of parameters";
  for (uint32_t P = 1; P <= 4; ++P) {
    EXPECT_EQ(P, Be16(A.Data, 4 + 8 * (P - 1)));
    EXPECT_EQ(4, A.Data[4 + 8 * (P - 1) + 3]) << "4 bytes each";
  }
  EXPECT_EQ(128u, Be32(A.Data, 8));

  Drive->SetTapeAlert(4);
  Drive->SetTapeAlert(20);
  // 64 flags of 5 bytes each and the header make 324. The value is the fifth byte of a flag, so
  // flag 4 is at byte 23 and flag 20 at byte 103.
  A = Run(LogSense(0x2E), 324);
  ASSERT_GOOD(A);
  for (uint32_t F = 1; F <= 64; ++F) {
    EXPECT_EQ(F, Be16(A.Data, 4 + 5 * (F - 1)));
    EXPECT_EQ(F == 4 || F == 20, A.Data[8 + 5 * (F - 1)] & 1) << F;
  }
  EXPECT_SENSE(Run(LogSense(0x34), 20), 5, 0x24, 0);
  EXPECT_SENSE(Run({0x4D, 0x02, 0x40, 0, 0, 0, 0, 0, 68, 0}, 68), 5, 0x24, 0) << "parameter changes";
}

}  // namespace
}  // namespace storage::test
