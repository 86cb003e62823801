// A disc swapped while the client has a medium open: whoever takes the drive's unit attention
// (the class driver sharing the drive, a program's pass-through, or the engine itself), the
// client is told of the new medium, and nothing meant for the old one lands on the new disc.
#include <ntddk.h>

#include <pass_through_block.h>

#include "cdb_test_fixture.h"
#include "medium_client.h"

namespace {

constexpr ULONG kBlock = 2048;
constexpr USHORT k64KB = 32;

class MediumSwap : public MediumClient {
 protected:
  uint16_t FirstProfile() const override { return storage::kProfileCdR; }

  // A blank disc of the profile opened through the engine, with one block written to it.
  void OpenAndWrite() {
    Insert(storage::kProfileCdR);
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    ASSERT_EQ(Q_SUCCESS, Write());
  }
  // Each request clears the error the last one left, so that each answers for itself.
  QRESULT Write() {
    std::vector<UCHAR> data(k64KB * kBlock, 0xA5);
    IOREQ w = Request(QWRITE, CLEAR_ERROR);
    w.Data = data.data();
    w.Count = k64KB;
    w.PositionMode = POS_EOD;
    return RunRequest(*C, w);
  }
  // The operator swaps the disc; the drive settles.
  void Swap() {
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/swapped" + std::to_string(Discs++), storage::kProfileCdR, 0, &error);
    ASSERT_TRUE(disc) << error;
    Rec->RemoveMedium();
    Rec->InsertMedium(std::move(disc));
    NtClockAdvance(1000);
  }
  // The class driver's poll of the drive, as its timer sends it.
  void ClassDriverPolls() {
    PFILE_OBJECT file = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\E:", &file));
    ULONG changes = 0;
    NtDeviceIoControl(file, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &changes, sizeof(changes), nullptr);
    NtCloseFile(file);
  }
  // A program's TEST UNIT READY through the SCSI pass-through, sent until the drive answers it
  // GOOD: the program takes every unit attention of the swap, and the port runs its commands
  // itself, past the filters. Whether the drive came to answer GOOD.
  bool ProgramTakesTheAttentions() {
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\E:", &file));
    bool good = false;
    for (int tries = 0; tries < 4 && !good; ++tries) {
      testtools::PassThroughBlock b = testtools::TestUnitReadyPassThrough();
      good = NT_SUCCESS(NtDeviceIoControl(file, IOCTL_SCSI_PASS_THROUGH, &b, sizeof(b), &b, sizeof(b), nullptr)) &&
             b.Header.ScsiStatus == SCSISTAT_GOOD;
    }
    NtCloseFile(file);
    return good;
  }
  uint32_t DiscNextWritable() {
    uint32_t next = 0;
    Rec->WithMedium([&](storage::Medium* m) { next = m->State().Tracks.back().Next; });
    return next;
  }
  QRESULT Check() {
    IOREQ check = Request(QCHECKMEDIA, CLEAR_ERROR);
    return RunRequest(*C, check);
  }
};

TEST_F(MediumSwap, NewDiscIsReportedAndTheOldMediumsRequestsAreRefused) {
  enum Taker { kClassDriver, kProgram, kEngine };
  struct Row {
    const char* What;
    Taker TakesTheAttention;
  };
  for (Row row : {Row{"class driver polled first", kClassDriver}, Row{"a program's pass-through met the change", kProgram},
                  Row{"engine met the change", kEngine}}) {
    SCOPED_TRACE(row.What);
    OpenAndWrite();
    ASSERT_TRUE(Media().WriteRunOpen) << "the drive holds a write run of the old disc";
    Swap();
    if (row.TakesTheAttention == kClassDriver) ClassDriverPolls();
    if (row.TakesTheAttention == kProgram) {
      ASSERT_TRUE(ProgramTakesTheAttentions());
    }
    Log.Take();

    std::vector<UCHAR> back(kBlock);
    IOREQ read = Request(QREAD, CLEAR_ERROR);
    read.Data = back.data();
    read.Count = 1;
    EXPECT_EQ(QR_NEW_MEDIA, RunRequest(*C, read));
    EXPECT_EQ(QR_NEW_MEDIA, Write());
    EXPECT_EQ(QR_NEW_MEDIA, Check());
    EXPECT_EQ(Q_SUCCESS, Check()) << "reported once";
    EXPECT_EQ(QR_NEW_MEDIA, Write()) << "refused until the medium is opened again";
    EXPECT_EQ(0u, DiscNextWritable()) << "nothing landed on the new disc";
    size_t syncs = 0;
    for (const auto& e : Log.Take()) {
      EXPECT_NE(scsiop::kWrite10, e.Cdb[0]) << "no write reached the new disc";
      syncs += e.Cdb[0] == scsiop::kSynchronizeCache;
    }
    // The old run's flush is sent only when it is what meets the unit attention, which the
    // drive answers without carrying the command out; it is not sent again.
    EXPECT_EQ(row.TakesTheAttention == kEngine ? 1u : 0u, syncs);

    // Closing the swapped medium leaves the new disc as it is; once opened it takes writes.
    EXPECT_EQ(Q_SUCCESS, Close());
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    EXPECT_EQ(Q_SUCCESS, Write());
    EXPECT_EQ(Q_SUCCESS, Check());
  }
}

// A medium left in place is not mistaken for a new one, however often the class driver polls.
TEST_F(MediumSwap, PollsWithoutAChangeLeaveTheOpenMediumAlone) {
  OpenAndWrite();
  for (int polls = 0; polls < 3; ++polls) ClassDriverPolls();
  EXPECT_EQ(Q_SUCCESS, Check());
  EXPECT_EQ(Q_SUCCESS, Write());
}

}  // namespace
