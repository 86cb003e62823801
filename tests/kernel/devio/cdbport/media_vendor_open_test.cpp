// QOPENMEDIA on the older recorders of command-set classes 1, 2 and 4, through the engine's
// queue: each probes its disc with its own commands and gives the record an MMC recorder gives
// for the same disc.
#include <cstring>

#include <cdbport/media_info.h>

#include "cdb_test_fixture.h"
#include "recorder_client.h"

namespace {

struct VendorDrive {
  const char* Vendor;
  const char* Product;
  UCHAR Class;
};
const VendorDrive kDrives[] = {{"PHILIPS", "CDD2600", 1}, {"SONY", "CD-R   CDU924", 2}, {"JVC", "XR-W204", 4}};
constexpr uint32_t kBlocks = 30000;

// A vendor recorder at target 1 and an MMC recorder at target 2, a client for each.
class VendorMediaOpen : public EngineStack, public testing::WithParamInterface<VendorDrive> {
 protected:
  void SetUp() override {
    EngineStack::SetUp();
    const VendorDrive& d = GetParam();
    Vendor = AddRecorder(1, u'E', {5, true, d.Vendor, d.Product, "1.00"}, storage::kProfileCdRw, &Log);
    Mmc = AddRecorder(2, u'F', {5, true, "YAMAHA", "CRW2200E", "1.0"});
    ExClient lister;
    DRIVER_CONFIG cfg;
    ASSERT_EQ(Q_SUCCESS, ConfigRequest(lister, QCONFIGFIRST, &cfg));
    for (int i = 0; i < 2; ++i) {
      if (i) {
        ASSERT_EQ(Q_SUCCESS, ConfigRequest(lister, QCONFIGNEXT, &cfg));
      }
      cfg.ApiVersion = 16;
      auto c = std::make_unique<ExClient>(cfg);
      ASSERT_EQ(Q_SUCCESS, c->InstallResult);
      ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
      (cfg.TargetId == 1 ? VendorClient : MmcClient) = std::move(c);
    }
    ASSERT_EQ(d.Class, VendorClient->Engine()->Context.Command.RecorderClass);
  }
  void TearDown() override {
    VendorClient.reset();
    MmcClient.reset();
    EngineStack::TearDown();
  }

  enum class Layout { Blank, OpenTrack, ClosedTrack, ClosedSession, SecondSession, Finalised };
  // The same disc in both drives: a blank one of the profile, or with Written blocks in its
  // first track, left open, closed alone (an empty second track follows in the same session),
  // closed with its session (with 100 blocks in the next one), or closed for good.
  void InsertBoth(uint16_t Profile, Layout L, uint32_t Written = 500) {
    for (storage::Recorder* r : {Vendor, Mmc}) {
      std::string error;
      auto disc = storage::Medium::CreateBlank(Dir + "/d" + std::to_string(Discs++), Profile, kBlocks, &error);
      ASSERT_TRUE(disc) << error;
      storage::MediumState& s = disc->State();
      std::vector<uint8_t> data(2048, 0x5A);
      if (L != Layout::Blank) {
        for (uint32_t b = 0; b < Written; ++b) ASSERT_TRUE(disc->WriteBlocks(b, 1, data.data()));
        s.Tracks[0].Next = Written;
        s.Disc = storage::DiscStatus::Incomplete;
      }
      if (L == Layout::ClosedTrack) {
        s.Tracks[0].Size = Written;
        s.Tracks[0].State = storage::TrackState::Complete;
        storage::TrackRecord next;
        next.Number = 2;
        next.Start = next.Next = Written + 2;
        s.Tracks.push_back(next);
      }
      if (L == Layout::ClosedSession || L == Layout::SecondSession || L == Layout::Finalised) {
        s.Tracks[0].Size = Written;
        s.Tracks[0].State = storage::TrackState::Complete;
        s.Sessions[0].Closed = true;
      }
      if (L == Layout::Finalised) s.Disc = storage::DiscStatus::Complete;
      if (L == Layout::ClosedSession || L == Layout::SecondSession) {
        storage::TrackRecord next;
        next.Number = 2;
        next.Session = 2;
        next.Start = next.Next = Written + 11400;
        if (L == Layout::SecondSession) {
          for (uint32_t b = next.Start; b < next.Start + 100; ++b) ASSERT_TRUE(disc->WriteBlocks(b, 1, data.data()));
          next.Next += 100;
        }
        s.Tracks.push_back(next);
        s.Sessions.push_back({2, false});
      }
      r->RemoveMedium();
      r->InsertMedium(std::move(disc));
    }
    NtClockAdvance(3000);
  }
  static QRESULT Open(ExClient& C, MEDIA_INFO* Info) {
    std::vector<UCHAR> record(sizeof(MEDIA_INFO), 0);
    QRESULT q = Q_SUCCESS;
    // The first request meets the disc change.
    for (int tries = 0; tries < 3; ++tries) {
      IOREQ open = Request(QOPENMEDIA);
      open.Data = record.data();
      q = RunRequest(C, open);
      if (QCode(q) != Q_NEW_MEDIA) break;
    }
    std::memcpy(Info, record.data(), sizeof(*Info));
    return q;
  }

  CdbLog Log;  // the vendor drive's commands
  storage::Recorder* Vendor = nullptr;
  storage::Recorder* Mmc = nullptr;
  std::unique_ptr<ExClient> VendorClient, MmcClient;
  int Discs = 0;
};

TEST_P(VendorMediaOpen, ADiscOpensAsInAnMmcRecorder) {
  const struct {
    const char* Name;
    uint16_t Profile;
    Layout L;
  } discs[] = {
      {"blank CD-R", storage::kProfileCdR, Layout::Blank},
      {"blank CD-RW", storage::kProfileCdRw, Layout::Blank},
      {"CD-R with an open track", storage::kProfileCdR, Layout::OpenTrack},
      {"CD-R with a closed track in an open session", storage::kProfileCdR, Layout::ClosedTrack},
      {"CD-R with a closed session", storage::kProfileCdR, Layout::ClosedSession},
      {"CD-R with data in its second session", storage::kProfileCdR, Layout::SecondSession},
      {"finalised CD-RW", storage::kProfileCdRw, Layout::Finalised},
  };
  for (const auto& d : discs) {
    SCOPED_TRACE(d.Name);
    InsertBoth(d.Profile, d.L);
    MEDIA_INFO vendor, mmc;
    ASSERT_EQ(Q_SUCCESS, Open(*MmcClient, &mmc));
    ASSERT_EQ(Q_SUCCESS, Open(*VendorClient, &vendor));
    // Copies: the record's fields are packed.
    const ULONG capacity[] = {vendor.CapacityBlocks, mmc.CapacityBlocks};
    const USHORT status[] = {vendor.StatusBits, mmc.StatusBits};
    const USHORT kind[] = {vendor.MediaKind, mmc.MediaKind};
    const USHORT packet[] = {vendor.BlocksPerPacket, mmc.BlocksPerPacket};
    EXPECT_EQ(capacity[1], capacity[0]);
    EXPECT_EQ(status[1] & ~MI_CHANGED, status[0] & ~MI_CHANGED);
    EXPECT_EQ(kind[1], kind[0]);
    EXPECT_EQ(packet[1], packet[0]);
    EXPECT_EQ(mmc.Sessions, vendor.Sessions);
    const CdbMediaState& v = VendorClient->Engine()->Context.Media;
    const CdbMediaState& m = MmcClient->Engine()->Context.Media;
    EXPECT_EQ(m.DiscState, v.DiscState);
    EXPECT_EQ(m.NextWritable, v.NextWritable);
    EXPECT_EQ(m.LastSessionStart, v.LastSessionStart);
  }
}

TEST_P(VendorMediaOpen, EachClassSetsItsDriveUpBeforeReadingTheDisc) {
  InsertBoth(storage::kProfileCdR, Layout::OpenTrack);
  MEDIA_INFO info;
  Log.Take();
  ASSERT_EQ(Q_SUCCESS, Open(*VendorClient, &info));
  // Mode pages sent back: the caching page with the write cache on (class 2), the write page
  // (class 4).
  std::vector<int> selected;
  for (const auto& e : Log.Take()) {
    if (e.Cdb[0] != scsiop::kModeSelect6 || e.DataOut.size() < 15) continue;
    selected.push_back(e.DataOut[12] & 0x3F);
    if (selected.back() == 0x08) {
      EXPECT_NE(0, e.DataOut[14] & 0x04);
    }
  }
  const std::vector<int> expected[] = {{}, {}, {0x08}, {}, {0x21}};
  EXPECT_EQ(expected[GetParam().Class], selected);

  // A class 2 drive answers INVALID_COMMAND for an empty tray.
  int tests = 0;
  Log.Answer = [&tests](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    const bool refuse = C.Cdb[0] == scsiop::kTestUnitReady && ++tests > 1;
    if (refuse) *R = cdb_test::Sense(5, 0x20);
    return refuse;
  };
  const QRESULT r = Open(*VendorClient, &info);
  Log.Answer = nullptr;
  if (GetParam().Class == 2) EXPECT_EQ(0x2854, r);
  else EXPECT_NE(Q_SUCCESS, r);
}

class Class1MediaOpen : public VendorMediaOpen {};

TEST_P(Class1MediaOpen, ADriveWaitingForRecoveryGetsIt) {
  InsertBoth(storage::kProfileCdR, Layout::OpenTrack);
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(*VendorClient, &info));
  // Once the drive has been woken, it waits for its recovery command.
  int tests = 0;
  bool recovered = false;
  Log.Answer = [&](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    if (C.Cdb[0] == scsiop::kRecover) recovered = true;
    const bool waiting = C.Cdb[0] == scsiop::kTestUnitReady && ++tests > 1 && !recovered;
    if (waiting) *R = cdb_test::Sense(2, 0xD0);
    return waiting;
  };
  EXPECT_EQ(Q_SUCCESS, Open(*VendorClient, &info));
  Log.Answer = nullptr;
  EXPECT_TRUE(recovered);
}

INSTANTIATE_TEST_SUITE_P(Classes, VendorMediaOpen, testing::ValuesIn(kDrives),
                         [](const testing::TestParamInfo<VendorDrive>& I) {
                           return "Class" + std::to_string(I.param.Class);
                         });

INSTANTIATE_TEST_SUITE_P(Class1, Class1MediaOpen, testing::Values(kDrives[0]));

}  // namespace
