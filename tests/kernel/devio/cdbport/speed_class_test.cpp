// CD-RW speed classes: a high or ultra speed disc is written only by a drive fast enough, or
// whose own feature list says it writes that subtype.
#include "cdb_test_fixture.h"
#include "media/media_open.h"

namespace {

using namespace cdb_test;

class SpeedClass : public DriveTest {
 protected:
  void Disc(bool Rewritable, uint8_t Subtype, uint16_t DriveWrites) {
    std::vector<uint8_t> atip(28, 0);
    atip[1] = 26;
    atip[6] = uint8_t(0x80 | (Rewritable ? 0x40 : 0) | Subtype << 3);
    atip[8] = 97, atip[9] = 26, atip[10] = 66;
    atip[12] = 79, atip[13] = 59, atip[14] = 74;
    Drive->ReplyFor[scsiop::kReadTocPmaAtip] = atip;
    std::vector<uint8_t> page(8 + 32, 0);
    page[8] = 0x2A;
    page[9] = 30;
    page[8 + 28] = uint8_t(DriveWrites >> 8);
    page[8 + 29] = uint8_t(DriveWrites);
    Drive->ReplyFor[scsiop::kModeSense10] = page;
  }
};

TEST_F(SpeedClass, TheDrivesWriteSpeedDecidesForFastDiscs) {
  const struct {
    bool Rewritable;
    uint8_t Subtype;
    uint16_t DriveWrites;
    BOOLEAN Ok;
  } rows[] = {
      {true, 0, 176, TRUE},     // an ordinary CD-RW
      {false, 1, 176, TRUE},    // a CD-R has no speed class
      {true, 1, 704, TRUE},     // high speed needs more than 703 KB/s
      {true, 1, 703, FALSE},
      {true, 2, 1361, TRUE},    // ultra speed needs 1361 KB/s
      {true, 3, 1360, FALSE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "subtype " << int(row.Subtype) << " at " << row.DriveWrites);
    Disc(row.Rewritable, row.Subtype, row.DriveWrites);
    BOOLEAN ok = !row.Ok;
    ASSERT_EQ(0, CdbSpeedClassOk(&S, "CRW2200E", &ok));
    EXPECT_EQ(row.Ok, ok);
  }
}

TEST_F(SpeedClass, AModelWithoutAtipSaysNoWithoutAnError) {
  Drive->ReplyFor[scsiop::kReadTocPmaAtip] = std::vector<uint8_t>{0, 2, 0, 0};  // the header alone
  BOOLEAN ok = TRUE;
  EXPECT_EQ(0, CdbSpeedClassOk(&S, "DVD-RW  DVR-103", &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(Q_INVALID_MEDIA, QCode(CdbSpeedClassOk(&S, "CRW2200E", &ok))) << "other drives report it";
}

}  // namespace
