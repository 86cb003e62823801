// The builders of tape, six-byte mode and log page, table of contents and vendor commands: the
// CDBs they send and what they take from an answer, short answers included.
#include <gtest/gtest.h>

#include <functional>

#include "cdb_test_fixture.h"
#include "cdbport/quirks.h"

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

struct CdbCase {
  const char* name;
  std::function<void(CdbCommandState*)> run;
  std::vector<uint8_t> cdb;
};

TEST_F(CdbBuildersMore, CdbBytes) {
  const CdbCase cases[] = {
      {"vendor EF", [](CdbCommandState* s) { CdbVendorEF(s); }, {0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Cdbs.clear();
    c.run(&S);
    ASSERT_FALSE(Drive->Cdbs.empty());
    EXPECT_EQ(c.cdb, Drive->Cdbs.back());
  }
}

}  // namespace
