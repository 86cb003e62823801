// Tape handlers against a scripted drive, for what the emulated drives do not have: block
// descriptors without a length, the segment grid of grid drives with its capacity, estimates,
// formatting and verify margins, and partition pages that need the fallback forms.
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "cdb_test_fixture.h"
#include "tape/tape_engine.h"

namespace {

using cdb_test::DriveTest;

// MODE SENSE(6) data: header, block descriptor, then the page.
std::vector<uint8_t> ModeData(uint8_t Density, uint32_t BlockLength, std::vector<uint8_t> Page = {}) {
  // Four header bytes with the descriptor length 8 in the last, then the descriptor with the
  // density at byte 4 and the block length, high byte first, at bytes 9 to 11. A page therefore
  // starts at byte 12, the offset the tests count from.
  std::vector<uint8_t> d = {0, 0, 0x10, 8, Density, 0, 0, 0, 0, uint8_t(BlockLength >> 16), uint8_t(BlockLength >> 8),
                            uint8_t(BlockLength)};
  d.insert(d.end(), Page.begin(), Page.end());
  // The length byte does not count itself: without a page the 12 bytes give 11.
  d[0] = uint8_t(d.size() - 1);
  return d;
}

// Page 0x2B of a grid cartridge: format code, blocks per segment, segments per track, tracks.
std::vector<uint8_t> GridPage(uint8_t FormatCode, uint8_t BlocksPerSegment, uint16_t Segments, uint8_t Tracks) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x2B;
  // The page length leaves out the two bytes before the data: 16 - 2.
  p[1] = 14;
  p[2] = FormatCode;
  p[5] = BlocksPerSegment;
  p[6] = uint8_t(Segments >> 8);
  p[7] = uint8_t(Segments);
  p[9] = Tracks;
  p[10] = 4;  // sectors
  p[11] = 9;  // cylinders - 1
  return p;
}

// Capabilities page of a grid drive: segment-organised, no transfer limit, a 512 KB buffer.
std::vector<uint8_t> GridCapabilities() {
  std::vector<uint8_t> p(20, 0);
  p[0] = 0x2A;
  p[1] = 18;
  p[4] = 0x02;
  p[6] = 0x10;
  // Two-byte values have the high byte first: 0x012C is 300, and 0x0400 at bytes 16 and 17 is
  // 1024.
  p[8] = 0x01;  // 300 KB/s
  p[9] = 0x2C;
  p[16] = 0x04;  // 1024 units of 512 bytes
  return p;
}

// Calls the tape handlers directly, without the queue, on a client assembled by hand. Pages and
// Logs hold the replies to MODE SENSE and LOG SENSE by page code, and a page that is not there is
// refused as a drive without it would do. A test fills the tables before the call that reads them;
// commands that Answer does not take fall to the base fixture's scripted drive.
class TapeScripted : public DriveTest {
 protected:
  void SetUp() override {
    // The base comes first because S, copied below, must already be set up.
    DriveTest::SetUp();
    Client = std::make_unique<CdbClient>();
    Client->Context.Command = S;  // shares the platform's buffers with S, which frees them
    Client->Context.Command.DeviceClass = DEVCLASS_TAPE;
    Client->Context.Command.RecorderClass = 0;
    Client->Context.Command.AnsiVersion = 2;
    std::strcpy(Client->Config.Vendor, "TEST");
    std::strcpy(Client->Config.Product, "SCRIPTED");
    Client->Config.ApiVersion = 16;
    // An all-zero position reads as block 0 with nothing left in the drive's buffer, so waits for
    // the buffer end at once unless a test scripts otherwise.
    Drive->ReplyFor[scsiop::kReadPosition] = std::vector<uint8_t>(20, 0);
    Drive->Answer = [this](const storage::ScsiCommand& c, storage::ScsiResult* r) { return Answer(c, r); };
  }
  void TearDown() override {
    // The copy has to be closed while the buffers it shares with S still exist, so this comes
    // before the base teardown.
    CloseCopy(Client->Context.Command.Platform);
    DriveTest::TearDown();
  }
  bool Answer(const storage::ScsiCommand& c, storage::ScsiResult* r) {
    if (c.Cdb[0] == scsiop::kModeSelect6 && SelectAnswers.size()) {
      *r = SelectAnswers.front();
      // Each answer serves one MODE SELECT. When the list is empty the command falls through to
      // the scripted drive, so a test can refuse the first attempt and let the next succeed.
      SelectAnswers.erase(SelectAnswers.begin());
      return true;
    }
    if (c.Cdb[0] != scsiop::kModeSense6 && c.Cdb[0] != scsiop::kLogSense) return false;
    // The top two bits choose between current, changeable, default and saved values; they are
    // dropped, so each kind gets the same page.
    const uint8_t page = c.Cdb[2] & 0x3F;
    auto& table = c.Cdb[0] == scsiop::kModeSense6 ? Pages : Logs;
    auto it = table.find(page);
    if (it == table.end()) {
      *r = cdb_test::Sense(5, 0x24);
      return true;
    }
    // A drive sends no more than was asked for, and a handler that reads just the header must not
    // have its buffer overrun.
    const uint32_t n = std::min<uint32_t>(c.DataLength, uint32_t(it->second.size()));
    std::copy(it->second.begin(), it->second.begin() + n, c.Data);
    *r = storage::ScsiResult{};
    r->Transferred = n;
    return true;
  }
  QRESULT Call(CdbCommandRunner Handler, IOREQ& Req, std::vector<uint8_t>& Data) {
    // Cleared so that a detail seen after the call comes from this call. Tests that call a handler
    // without Call set or read the field themselves.
    Client->ExtendedDetail = 0;
    return Handler(Client.get(), &Req, Data.data(), ULONG(Data.size()));
  }
  QRESULT Open(MEDIA_INFO* Info, USHORT Options = 0) {
    IOREQ r{};
    r.Command = QOPENMEDIA;
    r.Options = Options;
    std::vector<uint8_t> d(sizeof(MEDIA_INFO), 0);
    QRESULT q = Call(CdbTapeOpen, r, d);
    // Copied whatever the result, so after a failure Info holds what the handler left in the
    // zeroed record.
    std::memcpy(Info, d.data(), sizeof(*Info));
    return q;
  }
  CdbTapeState& Tape() { return Client->Context.Tape; }

  std::unique_ptr<CdbClient> Client;
  std::map<uint8_t, std::vector<uint8_t>> Pages, Logs;
  std::vector<storage::ScsiResult> SelectAnswers;  // answers of the next MODE SELECTs
};

TEST_F(TapeScripted, BlockDescriptorWithoutALengthTakesTheDensitysDefault) {
  const struct {
    uint8_t density;
    ULONG blockSize;
  } rows[] = {{0x13, 512}, {0x17, 32768}, {0x10, 512}};
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.density));
    Pages[0] = ModeData(row.density, 0);
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    const ULONG blockSize = info.BlockSize;
    EXPECT_EQ(row.blockSize, blockSize);
    EXPECT_EQ(row.blockSize, ModeBlockLength(Drive->Written.data())) << "the length the drive was given";
  }
}

TEST_F(TapeScripted, GridCapacityFollowsTheFormatCodeAndTracks) {
  const struct {
    uint8_t code;
    uint8_t tracks;
    ULONG capacityMB;
  } rows[] = {{0x0F, 30, 200}, {0x0F, 28, 120}, {0x16, 30, 255}, {0x99, 30, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.tracks));
    Pages[0x2A] = ModeData(0, 512, GridCapabilities());
    Pages[0x2B] = ModeData(0, 512, GridPage(row.code, 32, 150, row.tracks));
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    const ULONG capacity = info.CapacityMB, blocks = info.CapacityBlocks;
    EXPECT_EQ(row.capacityMB, capacity);
    // On a grid the record counts segments, not blocks: 30 tracks of 150 make 4500, and the 32
    // blocks per segment do not enter.
    EXPECT_EQ(ULONG(row.tracks) * 150, blocks);
    EXPECT_TRUE(Client->Context.Command.TapeGeometryMode);
    EXPECT_EQ(1024u, Tape().BufferBlocks);
  }
}

// Starts each test on an opened cartridge of 30 tracks, 150 segments per track and 32 blocks per
// segment. The open has to run because it puts the engine into grid mode and stores the grid that
// the handlers calculate with.
class GridTape : public TapeScripted {
 protected:
  void SetUp() override {
    TapeScripted::SetUp();
    Pages[0x2A] = ModeData(0, 512, GridCapabilities());
    Pages[0x2B] = ModeData(0, 512, GridPage(0x16, 32, 150, 30));
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    // Forgets the commands of the open, so the counts in a test cover only its own requests.
    Drive->Cdbs.clear();
  }
};

TEST_F(GridTape, EstimateTimesFollowTheFormat) {
  IOREQ r{};
  r.Command = QESTIMATE;
  std::vector<uint8_t> record(12, 0);
  ASSERT_EQ(Q_SUCCESS, Call(CdbTapeEstimate, r, record));
  // The record is made of 16-bit words with the low byte first. Word 0 equals the 300 KB/s of the
  // capabilities page.
  auto word = [&](int i) { return record[2 * i] | record[2 * i + 1] << 8; };
  EXPECT_EQ(300, word(0));
  EXPECT_EQ(54, word(1));
  EXPECT_EQ(810, word(2));
  EXPECT_EQ(600, word(3));
  EXPECT_EQ(810, word(4));
  EXPECT_EQ(810, word(5));
}

TEST_F(GridTape, FormatOfSomeTracksErasesEachFromItsFirstSegment) {
  IOREQ r{};
  r.Command = QFORMAT;
  // The low word is the first track and the high word the number of tracks, so this asks for
  // tracks 3 and 4.
  r.CommandValue = 3 | (2u << 16);
  std::vector<uint8_t> block(512);
  ASSERT_EQ(Q_SUCCESS, Call(CdbTapeFormat, r, block));
  EXPECT_EQ(1u, r.CommandValue);
  // The request ends with the first segment of the last track formatted, 4 * 150 = 600.
  EXPECT_EQ(4u * 150, r.Block);
  std::vector<ULONG> located;
  for (auto& c : Drive->Cdbs)
    if (c[0] == scsiop::kLocate) located.push_back(ULONG(c[3]) << 24 | c[4] << 16 | c[5] << 8 | c[6]);
  // The drive is addressed in blocks, so a track's first segment is multiplied by 32: 14400 for
  // track 3 and 19200 for track 4. One erase (0x19) follows for each.
  EXPECT_EQ((std::vector<ULONG>{3 * 150 * 32, 4 * 150 * 32}), located);
  EXPECT_EQ(2u, Count(0x19));
  // Tracks are numbered from 0 to 29, so two from track 29 on run past the end; the plain 3 has a
  // count of zero in its high word.
  for (ULONG tracks : {29u | (2u << 16), 3u}) {
    r.CommandValue = tracks;
    EXPECT_EQ(QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE), Call(CdbTapeFormat, r, block)) << "past the last track, or none";
  }
}

TEST_F(GridTape, VerifyRefusesSegmentsNearTheEndsOfSomeTracks) {
  const struct {
    ULONG segment;
    bool refused;
  } rows[] = {{1051, true}, {1053, false}, {7 * 150 + 148, true}, {6 * 150, false}, {6 * 150 + 1, false}};
  std::vector<uint8_t> data(32 * 512);
  Drive->ReplyFor[scsiop::kRead6] = data;  // whole segments come back
  for (const auto& row : rows) {
    SCOPED_TRACE(row.segment);
    IOREQ r{};
    r.Command = QVERIFY;
    r.Block = row.segment;
    r.Count = 32;
    r.Remaining = 32;
    QRESULT q = Call(CdbTapeReadWrite, r, data);
    if (row.refused) {
      EXPECT_EQ(QR_TAPE_VERIFY_REFUSED, q);
      // The map has one bit for each block of the segment; a refused verify marks all 32 and
      // leaves nothing remaining.
      EXPECT_EQ(0xFFFFFFFFu, r.CommandValue);
      EXPECT_EQ(0, r.Remaining);
    } else {
      EXPECT_EQ(Q_SUCCESS, q);
    }
  }
}

TEST_F(GridTape, BlocksTheClientCannotCorrectAreReadAgainOneByOne) {
  bool failedOnce = false;
  Drive->Answer = [&](const storage::ScsiCommand& c, storage::ScsiResult* r) {
    // Only the first read of a whole segment fails. Later reads, single blocks included, get the
    // scripted data.
    if (c.Cdb[0] != scsiop::kRead6 || failedOnce || c.Cdb[4] != 32) return Answer(c, r);
    failedOnce = true;
    *r = cdb_test::Sense(3, 0x11);  // block 5 of the run cannot be read
    // The valid bit says that the information bytes count. They hold the blocks not transferred,
    // 32 - 5 = 27, from which the bad block's place in the run can be worked out.
    r->Sense[0] |= 0x80;
    r->Sense[6] = 27;
    r->Transferred = 5 * 512;
    return true;
  };
  Drive->ReplyFor[scsiop::kRead6] = std::vector<uint8_t>(32 * 512, 0x33);
  std::vector<uint8_t> data(32 * 512);
  IOREQ r{};
  r.Command = QREAD;
  r.Block = 2;
  r.Count = 32;
  r.Remaining = 32;
  // The request still reports a bad block although the second read recovered it; the map in
  // CommandValue is what tells the client that no block is lost.
  EXPECT_EQ(Q_BAD_BLOCK, QCode(Call(CdbTapeReadWrite, r, data)));
  EXPECT_EQ(0u, r.CommandValue) << "block 5 read well on its own";
  EXPECT_TRUE(r.Options & PERFORM_RETRYS);
  // The failing answer copied no data and the buffer began as zeros, so 0x33 here can only come
  // from a later read.
  EXPECT_EQ(0x33, data[5 * 512]);
  bool alone = false;
  for (auto& c : Drive->Cdbs)
    alone = alone || (c[0] == scsiop::kLocate && c[1] == (CDB_LOCATE_BLOCK_ADDRESS_TYPE | CDB_LOCATE_IMMEDIATE) &&
                      c[6] == 2 * 32 + 5);
  EXPECT_TRUE(alone) << "located to the block itself";
}

// A write is answered once the drive's buffer has written it out; blocks the drive could not
// write are marked in the segment map of the request.
TEST_F(GridTape, WriteWaitsForTheBufferAndMarksWhatDidNotReachTheTape) {
  const struct {
    const char* what;
    std::vector<uint32_t> buffered;  // READ POSITION answers, the last repeated
    bool flushFails;
    QRESULT result;
    ULONG map;
  } rows[] = {
      {"drained", {10, 10, 0}, false, Q_SUCCESS, 0},
      {"flush fails with 20 blocks left", {20}, true, QResult(Q_BAD_BLOCK, 3, CDB_DETAIL_SENSE), 0xFFFFF000u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    size_t asked = 0;
    Drive->Answer = [&](const storage::ScsiCommand& c, storage::ScsiResult* r) {
      if (c.Cdb[0] == scsiop::kWriteFilemarks && row.flushFails) {
        *r = cdb_test::Sense(3, 0x0C);
        return true;
      }
      if (c.Cdb[0] != scsiop::kReadPosition) return Answer(c, r);
      // The index stops at the last entry, so a buffer that never drains keeps giving the same
      // count however often it is asked.
      const uint32_t n = row.buffered[std::min(asked++, row.buffered.size() - 1)];
      uint8_t d[20] = {};
      // The number of blocks in the buffer is a three-byte field with the high byte first.
      d[13] = uint8_t(n >> 16), d[14] = uint8_t(n >> 8), d[15] = uint8_t(n);
      std::memcpy(c.Data, d, std::min<uint32_t>(c.DataLength, sizeof(d)));
      *r = storage::ScsiResult{};
      r->Transferred = std::min<uint32_t>(c.DataLength, sizeof(d));
      return true;
    };
    Drive->Cdbs.clear();
    std::vector<uint8_t> data(32 * 512);
    IOREQ r{};
    r.Command = QWRITE;
    r.Count = 32;
    r.Remaining = 32;
    EXPECT_EQ(row.result, Call(CdbTapeWrite, r, data));
    EXPECT_EQ(row.map, r.CommandValue);
    EXPECT_EQ(0, r.Remaining);
    EXPECT_EQ(1u, Count(0x10)) << "one flush, from the second look at the buffer on";
  }
}

TEST_F(GridTape, ReopenWritesANewGridAndRefusesAnIncompleteOne) {
  MEDIA_INFO info = {};
  info.BlocksPerPacket = 16;
  info.Segments = 300;
  info.Tracks = 20;
  info.Sectors = 0;
  info.Cylinders = 7;
  std::vector<uint8_t> record(sizeof(MEDIA_INFO));
  std::memcpy(record.data(), &info, sizeof(info));
  IOREQ r{};
  r.Command = QREOPENMEDIA;
  EXPECT_EQ(QR_TAPE_GRID_INCOMPLETE, Call(CdbTapeReopen, r, record));
  // The detail shows the values that were refused: sectors, here 0, in the low byte and cylinders,
  // 7, in the one above.
  EXPECT_EQ(7u * 256, Client->ExtendedDetail);
  EXPECT_EQ(0u, Count(0x15)) << "nothing sent";

  info.Sectors = 5;
  info.Heads = 3;
  std::memcpy(record.data(), &info, sizeof(info));
  ASSERT_EQ(Q_SUCCESS, Call(CdbTapeReopen, r, record));
  const std::vector<uint8_t>& page = Drive->Written;
  ASSERT_GE(page.size(), 25u);
  // The page starts at byte 12, so byte 17 is its byte 5: 16 blocks per segment, 0x012C = 300
  // segments, 20 tracks and 5 sectors. Cylinders and heads are sent as the highest number, one
  // less than the count, so 7 and 3 become 6 and 2.
  EXPECT_EQ((std::vector<uint8_t>{16, 0x01, 0x2C, 0, 20, 5, 6, 2}), std::vector<uint8_t>(page.begin() + 17, page.begin() + 25));
  // The engine's own grid must change with the drive's, as later requests turn segments into
  // blocks with it.
  EXPECT_EQ(300, Tape().Grid.SegmentsPerTrack);
  EXPECT_EQ(16, Tape().Grid.BlocksPerSegment);
}

TEST_F(TapeScripted, RemainingCapacityByMethodAndModel) {
  // Capacity log page: parameters 1 (remaining) and 3 (total) of 4 bytes.
  std::vector<uint8_t> log(36, 0);
  log[0] = 0x31;
  log[3] = 32;
  // Each parameter takes 8 bytes: code, flags, length, then a 4-byte value. Parameter 1 has its
  // value at byte 8 and parameter 3 at byte 24.
  for (int n = 0; n < 4; ++n) {
    log[4 + 8 * n + 1] = uint8_t(n + 1);
    log[4 + 8 * n + 3] = 4;
  }
  log[8 + 1] = 0x20;   // remaining 0x200000 KB: 2048 MB
  log[24 + 1] = 0x50;  // total 0x500000 KB: 5120 MB
  Logs[0x31] = log;
  auto remaining = [&](ULONG* Capacity, LONG* Left) { return CdbTapeRemainingCapacity(Client.get(), Capacity, Left); };
  ULONG capacity;
  LONG left;
  Tape().RemainingMethod = TAPE_REMAINING_LOG;
  ASSERT_EQ(Q_SUCCESS, remaining(&capacity, &left));
  EXPECT_EQ(5120u, capacity);
  EXPECT_EQ(-2048, left) << "away from the end of data it is only an estimate";
  // At the end of data the same figure is exact, and the sign turns positive.
  Client->Context.AppendPosition = TRUE;
  ASSERT_EQ(Q_SUCCESS, remaining(&capacity, &left));
  EXPECT_EQ(2048, left);
  std::strcpy(Client->Config.Vendor, "QX");
  std::strcpy(Client->Config.Product, "QXD-4000");
  ASSERT_EQ(Q_SUCCESS, remaining(&capacity, &left));
  // For this model both figures come out 1.22 times as large, rounded down: 5120 becomes 6246 and
  // 2048 becomes 2498.
  EXPECT_EQ(6246u, capacity);
  EXPECT_EQ(2498, left);

  // The log page is still there, so the refusal follows from the method alone.
  Tape().RemainingMethod = TAPE_REMAINING_NONE;
  EXPECT_EQ(QR_TAPE_NO_REMAINING, remaining(&capacity, &left));
  Logs.erase(0x31);
  Tape().RemainingMethod = TAPE_REMAINING_LOG;
  EXPECT_NE(Q_SUCCESS, remaining(&capacity, &left));
  // With the page gone the call fails and -1 stands for an unknown remainder.
  EXPECT_EQ(-1, left);
}

TEST_F(TapeScripted, CloseRewindsOrUnloadsAndEjectsWhenAsked) {
  const struct {
    const char* vendor;
    const char* product;
    USHORT options;
    std::vector<uint8_t> motion;  // opcode and byte 1 of each motion command
  } rows[] = {
      {"TEST", "SCRIPTED", 0, {0x01, 0x00}},
      {"TEST", "SCRIPTED", ASYNC_CLOSEMEDIA, {0x01, 0x01}},
      {"TEST", "SCRIPTED", EJECT_MEDIA, {0x01, 0x00, 0x1B, 0x00}},
      {"ARCHIVE", "VIPER 150", ASYNC_CLOSEMEDIA | EJECT_MEDIA, {0x1B, 0x01}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.product);
    std::strcpy(Client->Config.Vendor, row.vendor);
    std::strcpy(Client->Config.Product, row.product);
    Drive->Cdbs.clear();
    IOREQ r{};
    r.Command = QCLOSEMEDIA;
    r.Options = row.options;
    std::vector<uint8_t> none;
    EXPECT_EQ(Q_SUCCESS, Call(CdbTapeClose, r, none));
    std::vector<uint8_t> motion;
    for (auto& c : Drive->Cdbs)
      if (c[0] == scsiop::kRewind || c[0] == scsiop::kStartStopUnit) motion.insert(motion.end(), {c[0], c[1]});
    EXPECT_EQ(row.motion, motion);
  }
}

TEST_F(TapeScripted, VendorStatePageFillsAFreeAlertSlotAtOpen) {
  Tape().LogPages = TAPE_LOG_ALERTS | TAPE_LOG_PAGE34;
  std::vector<uint8_t> alerts(4 + 64 * 5, 0);
  // After a 4-byte header each flag takes 5 bytes with its value in the last, so flag n is at 8 +
  // 5 * (n - 1).
  alerts[8 + 5 * 3] = 1;  // flag 4
  Logs[0x2E] = alerts;
  std::vector<uint8_t> state(20, 0);
  state[13] = 2;
  Logs[0x34] = state;
  IOREQ open{};
  open.Command = QOPENMEDIA;
  EXPECT_EQ(Q_SUCCESS, CdbTapeMapResult(Client.get(), &open, Q_SUCCESS));
  // Flag 4 fills the first slot, 0x04; the second was free and takes the code made from the state
  // page, 0x87.
  EXPECT_EQ(0x10487u, Client->ExtendedDetail);
  // Other commands keep their result; a failing alert page leaves a failure's detail alone.
  Logs.erase(0x2E);
  IOREQ read{};
  read.Command = QREAD;
  Client->ExtendedDetail = 0x1234;
  EXPECT_EQ(QR_TAPE_BAD_SEEK, CdbTapeMapResult(Client.get(), &read, QR_TAPE_BAD_SEEK));
  EXPECT_EQ(0x1234u, Client->ExtendedDetail);
  // When the command itself succeeded there is no failure to protect, so the refused alert page
  // becomes the result.
  EXPECT_EQ(Q_INVALID_COMMAND, QCode(CdbTapeMapResult(Client.get(), &read, Q_SUCCESS)));
}

TEST_F(TapeScripted, RequestsTheDriveCannotCarryOutAreNotAnsweredWithSuccess) {
  Pages[0] = ModeData(0x13, 512);
  // No way to position (as on the oldest 8 mm drives): only "stay here" works.
  Tape().PositionMethod = TAPE_POSITION_NONE;
  Tape().Position = 3;
  EXPECT_EQ(QR_TAPE_NO_POSITION, CdbTapeSeek(Client.get(), POS_ABS, 5));
  // The tape already stands at 3, so no motion is needed and the missing method does not matter.
  EXPECT_EQ(Q_SUCCESS, CdbTapeSeek(Client.get(), POS_ABS, 3));
  // One partition made by the vendor command: there is no partition 1 to select.
  Tape().PartitionMethod = TAPE_PARTITION_VENDOR;
  Tape().PartitionCount = 1;
  EXPECT_EQ(QR_TAPE_NO_PARTITION_METHOD, CdbTapeSelect(Client.get(), 1));
  // Set by hand so that selecting partition 0 is a real change and not a request to stay.
  Tape().CurrentPartition = 1;
  EXPECT_EQ(Q_SUCCESS, CdbTapeSelect(Client.get(), 0));
  // A grid drive that refuses the erase setting has erased nothing.
  Client->Context.Command.TapeGeometryMode = TRUE;
  IOREQ erase{};
  erase.Command = QBULKERASE;
  std::vector<uint8_t> none;
  EXPECT_EQ(Q_INVALID_COMMAND, QCode(Call(CdbTapeBulkErase, erase, none)));
}

TEST_F(TapeScripted, PartitionPageFallsBackToSizesAndReportsOtherFailures) {
  std::vector<uint8_t> page(12, 0);
  page[0] = 0x11;
  page[1] = 10;
  Pages[0x11] = ModeData(0x13, 512, page);
  Tape().PartitionMethod = TAPE_PARTITION_PAGE;
  // Refused in the select-partitions form, taken with sizes.
  SelectAnswers = {cdb_test::Sense(5, 0x26)};
  EXPECT_EQ(Q_SUCCESS, CdbTapeRepartition(Client.get(), 2, FALSE));
  const std::vector<uint8_t>& sent = Drive->Written;
  ASSERT_GE(sent.size(), 24u);
  EXPECT_EQ(0x30, sent[16] & 0xF8);
  // This byte counts the partitions beyond the first, so two partitions give 1.
  EXPECT_EQ(1, sent[15]);
  EXPECT_EQ(0x00, sent[22]);
  // Bytes 22 and 23 are the size of the second partition, 0x0020.
  EXPECT_EQ(0x20, sent[23]);
  // A cartridge that cannot be written is not partitioned: the answer says so.
  SelectAnswers = {cdb_test::Sense(7, 0x27)};
  EXPECT_EQ(Q_WRITE_PROTECT, QCode(CdbTapeRepartition(Client.get(), 2, TRUE)));
}

}  // namespace
