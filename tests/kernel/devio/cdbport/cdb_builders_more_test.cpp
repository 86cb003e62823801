// The builders of tape, six-byte mode and log page, table of contents and vendor commands: the
// CDBs they send and what they take from an answer, short answers included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cdb_test_fixture.h"
#include "cdb/quirks.h"

using namespace cdb_test;

namespace {

class CdbBuildersMore : public DriveTest {
 protected:
  // A GOOD answer that moved only N bytes of what was asked.
  static storage::ScsiResult Short(uint32_t N) {
    storage::ScsiResult r;
    r.Transferred = N;
    return r;
  }
};

constexpr USHORT kShortData = 0x238B;     // CTLR_ERROR: the answer came back short
constexpr USHORT kNoAtip = 0x2313;        // INVALID_MEDIA

// A 28-byte ATIP answer of a CD-RW: lead-in 97:26:66, lead-out 79:59:74.
std::vector<uint8_t> AtipAnswer() {
  std::vector<uint8_t> d(28, 0);
  d[1] = 26;
  d[4] = 0x41, d[5] = 0x40, d[6] = 0xC4;
  d[8] = 97, d[9] = 26, d[10] = 66;
  d[12] = 79, d[13] = 59, d[14] = 74;
  return d;
}

TEST_F(CdbBuildersMore, Atip_FlagsAndStartsAsBlockAddresses) {
  Drive->Reply = AtipAnswer();
  CdbAtipInfo atip = {};
  ASSERT_EQ(0, CdbReadTocAtip(&S, &atip));
  EXPECT_EQ((std::vector<uint8_t>{0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}), Drive->Cdbs.back());
  EXPECT_EQ(0xC4, atip.DiscFlags);
  EXPECT_EQ(ULONG(-11634), atip.LeadInStart);
  EXPECT_EQ(359849u, atip.LeadOutStart);
}

TEST_F(CdbBuildersMore, Atip_ShortAnswers) {
  const struct {
    const char* name;
    uint32_t sent;      // bytes the drive moves
    uint16_t length;    // its data length field
    USHORT result;
    ULONG leadOut;
  } cases[] = {
      {"whole answer", 28, 26, 0, 359849},
      {"short, through the lead-out start", 15, 26, 0, 359849},
      {"short, cut inside the lead-out start", 14, 26, kNoAtip, 0},
      {"header only", 4, 2, kNoAtip, 0},
      {"length field says less than came", 28, 8, kNoAtip, 0},
      {"nothing", 0, 26, kShortData, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Reply = AtipAnswer();
    Drive->Reply[0] = uint8_t(c.length >> 8), Drive->Reply[1] = uint8_t(c.length);
    Drive->Reply.resize(c.sent);
    CdbAtipInfo atip = {1, 1, 1};
    EXPECT_EQ(c.result, CdbReadTocAtip(&S, &atip));
    EXPECT_EQ(c.leadOut, atip.LeadOutStart);
    if (c.result != 0) {
      EXPECT_EQ(0, atip.DiscFlags);
    }
  }
}

std::vector<uint8_t> SpeedAnswer() {
  std::vector<uint8_t> d(44, 0);
  d[6] = 0x82, d[7] = 0x10;   // valid: 0x210
  d[14] = 0x01, d[15] = 0x61; // bit 15 clear: no value
  d[25] = 7;
  return d;
}

TEST_F(CdbBuildersMore, SpeedQuery_ValuesTakenOnlyWithTheirValidBit) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    USHORT result;
    CdbVendorSpeeds speeds;
  } cases[] = {
      {"first valid, second not", [](std::vector<uint8_t>&) {}, 0, {0x210, 0, 7}},
      {"both valid", [](std::vector<uint8_t>& d) { d[14] = 0xFF, d[15] = 0xFF; }, 0, {0x210, 0x7FFF, 7}},
      {"42 bytes, as the CDB asks", [](std::vector<uint8_t>& d) { d.resize(42); }, 0, {0x210, 0, 7}},
      {"short of byte 25", [](std::vector<uint8_t>& d) { d.resize(25); }, kShortData, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Reply = SpeedAnswer();
    c.edit(Drive->Reply);
    CdbVendorSpeeds speeds = {9, 9, 9};
    EXPECT_EQ(c.result, CdbVendorSpeedQuery(&S, &speeds));
    EXPECT_EQ(c.speeds.First, speeds.First);
    EXPECT_EQ(c.speeds.Second, speeds.Second);
    EXPECT_EQ(c.speeds.Byte25, speeds.Byte25);
  }
  EXPECT_EQ((std::vector<uint8_t>{0xE3, 0, 1, 0, 0, 0, 0, 0, 42, 0, 0, 0}), Drive->Cdbs.back());
}

TEST_F(CdbBuildersMore, SpeedQuery_RefusalPassesThrough) {
  Drive->Script = {Sense(5, 0x20)};
  CdbVendorSpeeds speeds;
  EXPECT_EQ(0x2320, CdbVendorSpeedQuery(&S, &speeds));
  EXPECT_EQ(0u, speeds.First);
}

TEST_F(CdbBuildersMore, CdbBytes) {
  static UCHAR buf[4096];
  S.BlockSize = 512;
  const BuilderCase cases[] = {
      {"vendor EF", [](CdbCommandState* s) { CdbVendorEF(s); }, {0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Tapes.
      {"block address", [](CdbCommandState* s) { ULONG a; CdbRequestBlockAddress(s, &a); }, {0x02, 0, 0, 0, 3, 0}},
      {"read fixed", [](CdbCommandState* s) { CdbTapeRead6(s, buf, 7, TRUE); }, {0x08, 1, 0, 0, 7, 0}},
      {"read variable", [](CdbCommandState* s) { CdbTapeRead6(s, buf, 512, FALSE); }, {0x08, 0, 0, 2, 0, 0}},
      {"write", [](CdbCommandState* s) { CdbTapeWrite6(s, buf, 3); }, {0x0A, 1, 0, 0, 3, 0}},
      {"seek block", [](CdbCommandState* s) { CdbTapeSeekBlock(s, 0x01020304); }, {0x0C, 0, 2, 3, 4, 0}},
      {"vendor 0D", [](CdbCommandState* s) { CdbVendor0D(s, 10); }, {0x0D, 10, 0, 0, 0, 0}},
      {"filemarks", [](CdbCommandState* s) { CdbWriteFilemarks(s, TRUE, 0x0102); }, {0x10, 1, 0, 1, 2, 0}},
      {"erase short immediate", [](CdbCommandState* s) { CdbErase(s, TRUE, FALSE); }, {0x19, 2, 0, 0, 0, 0}},
      {"erase long", [](CdbCommandState* s) { CdbErase(s, FALSE, TRUE); }, {0x19, 1, 0, 0, 0, 0}},
      {"load retension", [](CdbCommandState* s) { CdbLoadUnload(s, FALSE, TRUE, TRUE); }, {0x1B, 0, 0, 0, 3, 0}},
      {"locate physical", [](CdbCommandState* s) { CdbLocate(s, CDB_LOCATE_BLOCK_ADDRESS_TYPE | CDB_LOCATE_IMMEDIATE, 0x01020304, 5); },
       {0x2B, 5, 0, 1, 2, 3, 4, 0, 0, 0}},
      {"locate partition", [](CdbCommandState* s) { CdbLocate(s, CDB_LOCATE_CHANGE_PARTITION, 0x01020304, 1); },
       {0x2B, 2, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"definition 2 sent as 3", [](CdbCommandState* s) { CdbChangeDefinition(s, 2); }, {0x40, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
      {"definition 1", [](CdbCommandState* s) { CdbChangeDefinition(s, 1); }, {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      // Pages.
      {"mode sense 6", [](CdbCommandState* s) { UCHAR d[148]; ULONG n; CdbModeSense6(s, 0x11, d, sizeof(d), &n); },
       {0x1A, 0, 0x11, 0, 148, 0}},
      {"mode sense 6 of AA", [](CdbCommandState* s) { UCHAR d[24]; ULONG n; CdbModeSense6(s, 0xAA, d, sizeof(d), &n); },
       {0x1A, 0, 0x21, 0, 24, 0}},
      {"log sense 2E", [](CdbCommandState* s) { UCHAR d[324]; ULONG n; CdbLogSense(s, 0x2E, d, sizeof(d), &n); },
       {0x4D, 0, 0x6E, 0, 0, 0, 0, 1, 0x44, 0}},
      {"full toc", [](CdbCommandState* s) { CdbTocSession t; CdbReadTocSession(s, 2, &t); },
       {0x43, 0, 2, 0, 0, 0, 2, 0, 88, 0}},
      // Vendor commands.
      {"B3", [](CdbCommandState* s) { CdbVendorB3(s, ULONG(-150), 150); },
       {0xB3, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 0, 150, 0, 0}},
      {"C2 flag", [](CdbCommandState* s) { CdbVendorC2Flag(s, TRUE, 2); }, {0xC2, 0, 0, 0, 0, 0, 0, 0, 4, 0}},
      {"E2", [](CdbCommandState* s) { ULONG v; CdbVendorE2(s, 1, &v); }, {0xE2, 0, 1, 1, 0, 0, 0, 0, 6, 0}},
      {"E3 address", [](CdbCommandState* s) { CdbVendorE3Address(s, TRUE, 0x0102, 0x03040506); },
       {0xE3, 0, 0x81, 1, 2, 3, 4, 5, 6, 0}},
      {"E3 address, no flag", [](CdbCommandState* s) { CdbVendorE3Address(s, FALSE, 0, 0); },
       {0xE3, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"E3 flag", [](CdbCommandState* s) { CdbVendorE3Flag(s, TRUE); }, {0xE3, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0}},
      {"E4", [](CdbCommandState* s) { CdbVendorE4(s); }, {0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"E5", [](CdbCommandState* s) { CdbVendorTrack t; CdbVendorTrackInfo(s, 3, &t); }, {0xE5, 0, 0, 0, 0, 3, 0, 0, 20, 0}},
      {"E6", [](CdbCommandState* s) { ULONG v; CdbVendorE6(s, 0xFFFFFF6A, 0x01020304, &v); },
       {0xE6, 0, 0xFF, 0xFF, 0xFF, 0x6A, 1, 2, 3, 4}},
      {"E8", [](CdbCommandState* s) { CdbVendorE8(s); }, {0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"E9", [](CdbCommandState* s) { CdbVendorE9(s, 10); }, {0xE9, 0, 0, 0, 0, 0, 0, 0, 10, 0}},
      {"EC short", [](CdbCommandState* s) { CdbVendorEC(s, FALSE); }, {0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"EC long", [](CdbCommandState* s) { CdbVendorEC(s, TRUE); }, {0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"F0", [](CdbCommandState* s) { CdbVendorF0(s, 1); }, {0xF0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"F1", [](CdbCommandState* s) { CdbVendorF1(s, 1); }, {0xF1, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"F2", [](CdbCommandState* s) { CdbVendorF2(s, 1); }, {0xF2, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"F6", [](CdbCommandState* s) { CdbVendorF6(s); }, {0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  ExpectCdbs(cases);
}

// --- Tapes -------------------------------------------------------------------------------------

// A CHECK CONDITION whose information field (the residue) is valid.
storage::ScsiResult SenseWithInfo(uint8_t Key, uint8_t Asc, uint32_t Info) {
  storage::ScsiResult r = Sense(Key, Asc);
  r.Sense[0] = 0xF0;
  r.Sense[3] = uint8_t(Info >> 24), r.Sense[4] = uint8_t(Info >> 16);
  r.Sense[5] = uint8_t(Info >> 8), r.Sense[6] = uint8_t(Info);
  return r;
}

TEST_F(CdbBuildersMore, TapeTransfers_LengthFromBlockSizeOrCount) {
  static UCHAR buf[4096];
  S.BlockSize = 1024;
  Drive->Reply.assign(sizeof(buf), 0x5A);
  EXPECT_EQ(0, CdbTapeRead6(&S, buf, 3, TRUE));
  EXPECT_EQ(3072u, S.Transferred);
  EXPECT_EQ(0, CdbTapeRead6(&S, buf, 512, FALSE)) << "variable: the count is the byte length";
  EXPECT_EQ(512u, S.Transferred);
  EXPECT_EQ(0, CdbTapeWrite6(&S, buf, 2));
  EXPECT_EQ(2048u, Drive->Written.size());

  const size_t sent = Drive->Cdbs.size();
  S.BlockSize = 0;
  EXPECT_EQ(0x231A, CdbTapeRead6(&S, buf, 1, TRUE)) << "fixed blocks without a block size";
  EXPECT_EQ(0x231A, CdbTapeWrite6(&S, buf, 1));
  S.BlockSize = 0x20000;
  EXPECT_EQ(0x231A, CdbTapeWrite6(&S, buf, 0xFFFF)) << "length past 32 bits";
  EXPECT_EQ(sent, Drive->Cdbs.size()) << "nothing reached the drive";
}

TEST_F(CdbBuildersMore, RequestBlockAddress_24Bits) {
  Drive->Reply = {0x12, 0x34, 0x56};
  ULONG address = 0;
  EXPECT_EQ(0, CdbRequestBlockAddress(&S, &address));
  EXPECT_EQ(0x123456u, address);
  Drive->Reply = {0x12, 0x34};
  EXPECT_EQ(kShortData, CdbRequestBlockAddress(&S, &address));
  EXPECT_EQ(0u, address);
}

TEST_F(CdbBuildersMore, WriteFilemarks_EmptyWriteFirstWithTapePositionFlag) {
  const struct {
    const char* name;
    bool positionFlag;
    bool earlyWarning;
    BOOLEAN immediate;
    USHORT count;
    std::vector<storage::ScsiResult> script;
    USHORT result;
    std::vector<uint8_t> opcodes;   // what reached the drive
    std::vector<uint8_t> counts;    // low count byte of each WRITE FILEMARKS
    ULONG residue;
  } cases[] = {
      {"no position flag: the marks alone", false, false, FALSE, 2, {}, 0, {0x10}, {2}, 0},
      {"count 0: no flush", true, false, TRUE, 0, {}, 0, {0x10}, {0}, 0},
      {"flush, then the marks", true, false, TRUE, 2, {}, 0, {0x10, 0x10}, {0, 2}, 0},
      {"not immediate: position read after each", true, false, FALSE, 2, {}, 0, {0x10, 0x34, 0x10, 0x34}, {0, 2}, 0},
      {"flush fails: its residue plus the count", true, false, TRUE, 3, {SenseWithInfo(3, 0x0C, 2)}, 0x23C3,
       {0x10}, {0}, 5},
      {"early warning without the flag ends it", true, false, TRUE, 3, {Sense(0x40, 0)}, 0x2362, {0x10}, {0}, 3},
      {"early warning with the flag goes on", true, true, TRUE, 3, {Sense(0x40, 0)}, 0, {0x10, 0x10}, {0, 3}, 0},
      {"other failure with the flag still ends it", true, true, TRUE, 3, {Sense(7, 0)}, 0x2319, {0x10}, {0}, 3},
  };
  Drive->Reply.assign(20, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S.TapePositionFlag = c.positionFlag;
    S.EarlyWarning = c.earlyWarning;
    Drive->Cdbs.clear();
    Drive->Script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(c.result, CdbWriteFilemarks(&S, c.immediate, c.count));
    std::vector<uint8_t> opcodes, counts;
    for (const auto& cdb : Drive->Cdbs) {
      opcodes.push_back(cdb[0]);
      if (cdb[0] == scsiop::kWriteFilemarks) {
        counts.push_back(cdb[4]);
        EXPECT_EQ(c.immediate, cdb[1] & 1) << "same immediate bit";
      }
    }
    EXPECT_EQ(c.opcodes, opcodes);
    EXPECT_EQ(c.counts, counts);
    EXPECT_EQ(c.residue, CdbLastSense(&S));
  }
}

// After a motion command without the immediate bit, a drive with the tape-position flag reports
// the result of a position read.
TEST_F(CdbBuildersMore, TapePosition_ReadAfterMotionWithoutImmediate) {
  const struct {
    const char* name;
    std::function<USHORT(CdbCommandState*)> run;
    bool reads;
  } cases[] = {
      {"rewind", [](CdbCommandState* s) { return CdbRewind(s, FALSE); }, true},
      {"rewind immediate", [](CdbCommandState* s) { return CdbRewind(s, TRUE); }, false},
      {"locate", [](CdbCommandState* s) { return CdbLocate(s, 0, 5, 0); }, true},
      {"locate immediate", [](CdbCommandState* s) { return CdbLocate(s, CDB_LOCATE_IMMEDIATE, 5, 0); }, false},
      {"load", [](CdbCommandState* s) { return CdbLoadUnload(s, FALSE, FALSE, TRUE); }, true},
      {"load immediate", [](CdbCommandState* s) { return CdbLoadUnload(s, TRUE, FALSE, TRUE); }, false},
      {"unload", [](CdbCommandState* s) { return CdbLoadUnload(s, FALSE, FALSE, FALSE); }, false},
      {"erase long", [](CdbCommandState* s) { return CdbErase(s, FALSE, TRUE); }, true},
      {"erase immediate", [](CdbCommandState* s) { return CdbErase(s, TRUE, FALSE); }, false},
      {"space", [](CdbCommandState* s) { return CdbSpace(s, 1, 1); }, true},
      {"vendor seek", [](CdbCommandState* s) { return CdbTapeSeekBlock(s, 5); }, false},
  };
  S.TapePositionFlag = TRUE;
  Drive->Reply.assign(20, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Cdbs.clear();
    Drive->Script = {storage::ScsiResult(), Sense(3, 0x11)};  // the command works, a position read fails
    EXPECT_EQ(c.reads ? 0x2343 : 0, c.run(&S));
    ASSERT_EQ(c.reads ? 2u : 1u, Drive->Cdbs.size());
    if (c.reads) {
      EXPECT_EQ((std::vector<uint8_t>{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Drive->Cdbs[1]);
    }
  }
  S.TapePositionFlag = FALSE;
  Drive->Cdbs.clear();
  CdbRewind(&S, FALSE);
  EXPECT_EQ(1u, Drive->Cdbs.size()) << "no position read without the flag";
}

// --- Six-byte mode pages and log pages ---------------------------------------------------------

TEST_F(CdbBuildersMore, ModeSense6_AllocationByPageAndClass) {
  const struct {
    UCHAR page;
    UCHAR recorderClass;
    ULONG allocation;
  } cases[] = {
      {0x00, 0, 12}, {0x05, 0, 64}, {0x08, 0, 24}, {0x20, 0, 24}, {0x0F, 0, 28}, {0x10, 0, 28},
      {0x2B, 0, 28}, {0x11, 0, 148}, {0x21, 1, 28}, {0x21, 2, 15}, {0x22, 2, 44}, {0x22, 1, 21},
      {0x23, 0, 44}, {0x2A, 0, 32}, {0x36, 0, 20}, {0x3E, 0, 16}, {0xAA, 1, 24}, {0x01, 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << int(c.page) << " class " << int(c.recorderClass));
    EXPECT_EQ(c.allocation, CdbModeSense6Allocation(c.page, c.recorderClass));
  }
  S.RecorderClass = 1;
  UCHAR d[148];
  ULONG n;
  Drive->Reply.assign(28, 0);
  Drive->Reply[12] = 0x21;
  EXPECT_EQ(0, CdbModeSense6(&S, 0x21, d, sizeof(d), &n));
  EXPECT_EQ(28, Drive->Cdbs.back()[4]) << "the state's command-set class picks the allocation";
  const size_t sent = Drive->Cdbs.size();
  EXPECT_EQ(0x231A, CdbModeSense6(&S, 0x11, d, 147, &n)) << "buffer smaller than the allocation";
  EXPECT_EQ(sent, Drive->Cdbs.size());
}

TEST_F(CdbBuildersMore, ModeSense6_PageCodeZeroMeansNoPage) {
  const struct {
    const char* name;
    UCHAR page;
    std::vector<uint8_t> reply;
    USHORT result;
    ULONG length;
  } cases[] = {
      {"page came back", 0x2A, [] { std::vector<uint8_t> d(32, 0); d[12] = 0x2A; return d; }(), 0, 32},
      {"page code byte 0", 0x2A, std::vector<uint8_t>(32, 0), 0x4D60, 32},
      {"saveable bit alone", 0x2A, [] { std::vector<uint8_t> d(32, 0); d[12] = 0x80; return d; }(), 0x4D60, 32},
      {"page 0: header and descriptor only", 0x00, std::vector<uint8_t>(12, 0), 0, 12},
      {"page 0x11 short, page there", 0x11, [] { std::vector<uint8_t> d(20, 0); d[12] = 0x11; return d; }(), 0, 20},
      {"page 0x11 short, no page", 0x11, std::vector<uint8_t>(12, 0), 0x4D60, 12},
      {"page 0x11 nothing at all", 0x11, {}, kShortData, 0},
      {"other pages: short is an error", 0x2A, [] { std::vector<uint8_t> d(20, 0); d[12] = 0x2A; return d; }(),
       kShortData, 0},
  };
  UCHAR d[148];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Reply = c.reply;
    ULONG n = 99;
    EXPECT_EQ(c.result, CdbModeSense6(&S, c.page, d, sizeof(d), &n));
    EXPECT_EQ(c.length, n);
  }
}

TEST_F(CdbBuildersMore, ModeSelect6_LengthHeaderAndSaveableBits) {
  UCHAR data[40] = {};
  data[0] = 27, data[1] = 0x31, data[2] = 0x10, data[3] = 8;  // header as the drive sent it
  data[4] = 0x13, data[11] = 0x02;                             // density, block length 512
  data[12] = 0x80 | 0x0F, data[13] = 14, data[14] = 0xC0;      // page 0x0F, saveable
  UCHAR before[40];
  memcpy(before, data, sizeof(data));

  S.AnsiVersion = 2;
  ASSERT_EQ(0, CdbModeSelect6(&S, data, sizeof(data), TRUE));
  EXPECT_EQ((std::vector<uint8_t>{0x15, 0x10, 0, 0, 28, 0}), Drive->Cdbs.back());
  ASSERT_EQ(28u, Drive->Written.size());
  EXPECT_EQ(0, Drive->Written[0]);
  EXPECT_EQ(0, Drive->Written[1]);
  EXPECT_EQ(0x10, Drive->Written[2]) << "device-specific byte goes back";
  EXPECT_EQ(0x13, Drive->Written[4]);
  EXPECT_EQ(0x0F, Drive->Written[12]) << "parameters-savable bit cleared";
  EXPECT_EQ(0xC0, Drive->Written[14]);
  EXPECT_EQ(0, memcmp(before, data, sizeof(data))) << "the caller's mode data is left alone";

  S.AnsiVersion = 1;
  ASSERT_EQ(0, CdbModeSelect6(&S, data, 12, FALSE));
  EXPECT_EQ((std::vector<uint8_t>{0x15, 0, 0, 0, 12, 0}), Drive->Cdbs.back()) << "no PF bit for SCSI-1";
  EXPECT_EQ(12u, Drive->Written.size());

  const size_t sent = Drive->Cdbs.size();
  data[13] = 30;  // a page longer than the data handed in
  EXPECT_EQ(0x231A, CdbModeSelect6(&S, data, sizeof(data), TRUE));
  data[13] = 0xF2;  // longer than a six-byte list can be
  UCHAR big[300] = {};
  big[13] = 0xF2;
  EXPECT_EQ(0x231A, CdbModeSelect6(&S, big, sizeof(big), TRUE));
  EXPECT_EQ(0x231A, CdbModeSelect6(&S, data, 11, FALSE));
  EXPECT_EQ(sent, Drive->Cdbs.size());
}

// The whole page goes out, as long as its length field says, and never more than the caller has.
TEST_F(CdbBuildersMore, ModeSelect10_SendsThePageByItsLengthField) {
  UCHAR page[20] = {};
  page[0] = 0x80 | 0x05, page[1] = 14, page[15] = 0x5A, page[16] = 0xEE;  // write parameters
  ASSERT_EQ(0, CdbModeSelect10(&S, page, sizeof(page)));
  EXPECT_EQ((std::vector<uint8_t>{0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0}), Drive->Cdbs.back());
  ASSERT_EQ(24u, Drive->Written.size());
  EXPECT_EQ(0x05, Drive->Written[8]) << "parameters-savable bit cleared";
  EXPECT_EQ(0x5A, Drive->Written[23]) << "the page's last byte goes out";
  page[1] = 15;  // odd: padded to even
  ASSERT_EQ(0, CdbModeSelect10(&S, page, sizeof(page)));
  EXPECT_EQ(26u, Drive->Written.size());
  const size_t sent = Drive->Cdbs.size();
  page[1] = 30;  // claims more than the caller holds
  EXPECT_EQ(0x231A, CdbModeSelect10(&S, page, sizeof(page)));
  EXPECT_EQ(0x231A, CdbModeSelect10(&S, nullptr, 4));
  EXPECT_EQ(sent, Drive->Cdbs.size());
}

TEST_F(CdbBuildersMore, LogSense_AllocationByPageAndShortAnswers) {
  const struct {
    UCHAR page;
    ULONG allocation;
  } pages[] = {{0x00, 68}, {0x2E, 324}, {0x31, 36}, {0x34, 20}, {0x0C, 4}};
  UCHAR d[324];
  for (const auto& p : pages) {
    SCOPED_TRACE(testing::Message() << "page " << int(p.page));
    Drive->Reply.assign(400, 1);
    ULONG n = 0;
    EXPECT_EQ(0, CdbLogSense(&S, p.page, d, sizeof(d), &n));
    EXPECT_EQ(p.allocation, n);
    EXPECT_EQ(0x40 | p.page, Drive->Cdbs.back()[2]);
    EXPECT_EQ(p.allocation, ULONG(Drive->Cdbs.back()[7] << 8 | Drive->Cdbs.back()[8]));
  }
  Drive->Reply = {0, 0, 0, 4, 0, 0x2E, 0, 0};
  ULONG n = 0;
  EXPECT_EQ(0, CdbLogSense(&S, 0, d, sizeof(d), &n)) << "short data accepted";
  EXPECT_EQ(8u, n);
  EXPECT_EQ(0, d[8]) << "the rest of the buffer is cleared";
  Drive->Reply.clear();
  EXPECT_EQ(kShortData, CdbLogSense(&S, 0, d, sizeof(d), &n));
  EXPECT_EQ(0x231A, CdbLogSense(&S, 0x2E, d, 100, &n));
}

// --- Table of contents ------------------------------------------------------------------------

std::vector<uint8_t> FullToc() {
  std::vector<uint8_t> d = {0, 0, 2, 3};
  auto entry = [&d](uint8_t session, uint8_t adr, uint8_t point, uint8_t pm, uint8_t ps, uint8_t pf) {
    const uint8_t e[11] = {session, uint8_t(adr << 4 | 4), 0, point, 0, 0, 0, 0, pm, ps, pf};
    d.insert(d.end(), e, e + 11);
  };
  entry(2, 1, 3, 10, 0, 0);      // track 3 at 10:00:00, before point A0
  entry(2, 1, 0xA0, 3, 0x20, 0);
  entry(2, 5, 0xB0, 20, 0, 0);   // mode-5 Q data: not a track
  entry(2, 1, 0xA1, 4, 0, 0);
  entry(2, 1, 4, 15, 0, 0);
  entry(2, 1, 0xA2, 20, 30, 15);
  entry(3, 1, 0xA0, 5, 0, 0);    // the next session
  d[1] = uint8_t(d.size() - 2);
  return d;
}

TEST_F(CdbBuildersMore, FullToc_FirstSessionOfTheAnswer) {
  Drive->Reply = FullToc();
  CdbTocSession t;
  ASSERT_EQ(0, CdbReadTocSession(&S, 2, &t));
  EXPECT_EQ(2, t.FirstSession);
  EXPECT_EQ(3, t.LastSession);
  EXPECT_EQ(2, t.Session);
  EXPECT_EQ(3, t.FirstTrack) << "point A0 of session 2, not of session 3";
  EXPECT_EQ(4, t.LastTrack);
  EXPECT_EQ(10u * 60 * 75 - 150, t.Start);
  EXPECT_EQ((20u * 60 + 30) * 75 + 15 - 150, t.LeadOut);
}

TEST_F(CdbBuildersMore, FullToc_ReadsOnlyWholeDescriptorsThatCame) {
  CdbTocSession t;
  Drive->Reply = FullToc();
  Drive->Reply.resize(4 + 11 * 4 + 10);  // the track 4 descriptor cut short, A2 missing
  ASSERT_EQ(0, CdbReadTocSession(&S, 2, &t));
  EXPECT_EQ(4, t.LastTrack);
  EXPECT_EQ(0u, t.LeadOut);
  Drive->Reply = FullToc();
  Drive->Reply[1] = 2 + 11;  // the length field covers one descriptor
  ASSERT_EQ(0, CdbReadTocSession(&S, 2, &t));
  EXPECT_EQ(0, t.FirstTrack);
  EXPECT_EQ(0u, t.Start);
  Drive->Reply = {0, 2, 1, 1};
  EXPECT_EQ(kNoAtip, CdbReadTocSession(&S, 1, &t)) << "header only";
}

// --- Vendor commands --------------------------------------------------------------------------

TEST_F(CdbBuildersMore, VendorC2_FlagFormAndBcdLayout) {
  ASSERT_EQ(0, CdbVendorC2Flag(&S, TRUE, 3));
  EXPECT_EQ((std::vector<uint8_t>{1, 0x71, 0, 3}), Drive->Written);
  ASSERT_EQ(0, CdbVendorC2Flag(&S, FALSE, 3));
  EXPECT_EQ((std::vector<uint8_t>{1, 0x71, 1, 3}), Drive->Written);

  CdbDaoLayout layout = {2, 5, {ULONG(-11634), ULONG(-151)}, {0, 4499}, {4500, 11249}};
  ASSERT_EQ(0, CdbVendorC2Layout(&S, &layout));
  EXPECT_EQ((std::vector<uint8_t>{0xC2, 0, 0, 0, 0, 0, 0, 0, 23, 0}), Drive->Cdbs.back());
  EXPECT_EQ((std::vector<uint8_t>{2, 3,
                                  0x00, 0x97, 0x26, 0x66, 0x99, 0x59, 0x74,    // lead-in
                                  0x05, 0x00, 0x02, 0x00, 0x01, 0x01, 0x74,    // track 5
                                  0xAA, 0x01, 0x02, 0x00, 0x02, 0x31, 0x74}),  // lead-out
            Drive->Written);

  const size_t sent = Drive->Cdbs.size();
  const CdbDaoLayout unrepresentable[] = {
      {1, 1, {ULONG(-11634), ULONG(-151)}, {0, 404850}, {404851, 404900}},  // past 89:59:74
      {1, 1, {ULONG(-45151), ULONG(-151)}, {0, 100}, {101, 200}},          // before 90:00:00
  };
  for (const auto& l : unrepresentable) EXPECT_EQ(0x231A, CdbVendorC2Layout(&S, &l));
  EXPECT_EQ(sent, Drive->Cdbs.size());
  layout.Program.End = 404849;  // 89:59:74, the last one there is
  EXPECT_EQ(0, CdbVendorC2Layout(&S, &layout));
  EXPECT_EQ((std::vector<uint8_t>{0x89, 0x59, 0x74}), std::vector<uint8_t>(Drive->Written.begin() + 13,
                                                                         Drive->Written.begin() + 16));
}

TEST_F(CdbBuildersMore, VendorAnswers_ReadAsFarAsTheyCame) {
  ULONG value = 1;
  Drive->Reply = {0xFF, 0x00, 0x01, 0x02, 0x03, 0xFF};
  EXPECT_EQ(0, CdbVendorE2(&S, 1, &value));
  EXPECT_EQ(0x00010203u, value);
  Drive->Reply.resize(4);
  EXPECT_EQ(kShortData, CdbVendorE2(&S, 1, &value));
  EXPECT_EQ(0u, value);

  Drive->Reply = {0, 0, 0x12, 0x34};
  EXPECT_EQ(0, CdbVendorE6(&S, 0, 100, &value));
  EXPECT_EQ(0x1234u + 5, value);
  Drive->Reply = {0, 0, 0, 0};
  EXPECT_EQ(0, CdbVendorE6(&S, 0, 100, &value));
  EXPECT_EQ(0u, value) << "no address: 0, not 5";
  Drive->Reply = {0, 0, 0x12};
  EXPECT_EQ(kShortData, CdbVendorE6(&S, 0, 100, &value));
  EXPECT_EQ(0u, value);

  Drive->Reply = {0, 18, 1, 2, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 7, 0, 0, 0, 0};
  CdbVendorTrack track = {};
  EXPECT_EQ(0, CdbVendorTrackInfo(&S, 1, &track));
  EXPECT_EQ(0u, track.Start);
  EXPECT_EQ(0x1000u, track.Length);
  EXPECT_EQ(0x1007u, track.NextWritable);
  EXPECT_EQ(2, track.Mode);
  Drive->Reply.resize(12);
  EXPECT_EQ(kShortData, CdbVendorTrackInfo(&S, 1, &track));
  EXPECT_EQ(0u, track.Length);
}

}  // namespace
