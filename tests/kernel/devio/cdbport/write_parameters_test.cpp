// The write parameters page as the recorder keeps it after each write method.
#include <cdbport/media_info.h>

#include "recorder_client.h"
#include "media/media_open.h"

namespace {

class WriteParameters : public RecorderClient {
 protected:
  uint16_t FirstProfile() const override { return storage::kProfileCdR; }
  void SetUp() override {
    RecorderClient::SetUp();
    CheckTwice();
    std::vector<UCHAR> record(sizeof(MEDIA_INFO));
    IOREQ open = Request(QOPENMEDIA);
    open.Data = record.data();
    ASSERT_EQ(Q_SUCCESS, RunRequest(*C, open));
  }
  // Page 5 as the recorder holds it, from its page code on.
  std::vector<uint8_t> Page() {
    std::vector<uint8_t> d(8 + 0x40, 0);
    uint8_t cdb[10] = {scsiop::kModeSense10, 0, 0x05, 0, 0, 0, 0, 0, uint8_t(d.size())};
    storage::ScsiCommand cmd{};
    cmd.Cdb = cdb;
    cmd.CdbLength = 10;
    cmd.Data = d.data();
    cmd.DataLength = uint32_t(d.size());
    cmd.Direction = storage::DataDirection::In;
    EXPECT_EQ(SCSISTAT_GOOD, Rec->Execute(cmd).Status);
    return std::vector<uint8_t>(d.begin() + 8, d.end());
  }
};

TEST_F(WriteParameters, EachMethodSetsItsWriteTypeModesAndPacketSize) {
  CdbClient* engine = C->Engine();
  // The worker is idle between requests: the test drives the engine's command state itself.
  ASSERT_EQ(0, CdbWriteParameters(engine, FALSE, 2));
  std::vector<uint8_t> p = Page();
  EXPECT_EQ(0x01, p[2] & 0x0F) << "track at once";
  EXPECT_EQ(0xC0 | 6, p[3]) << "multi-session open, no fixed packets, track mode 6";
  EXPECT_EQ(8, p[4] & 0x0F) << "mode 1";
  EXPECT_EQ(0, p[8]);
  EXPECT_EQ(0x40, p[2] & 0x40) << "buffer underrun protection";

  ASSERT_EQ(0, CdbWriteParameters(engine, TRUE, 0));
  p = Page();
  EXPECT_EQ(0x00, p[2] & 0x0F) << "packet";
  EXPECT_EQ(0x40 | 0x20, p[3] & 0xF0) << "final session, fixed packets";
  EXPECT_EQ(10, p[4] & 0x0F) << "mode 2 form 1";
  EXPECT_EQ(0x20, p[8]);
  EXPECT_EQ(32, p[13]);
}

}  // namespace
