// Cartridge maintenance on the emulated tape through the engine: retension and bulk erase, the
// wait for a long operation that ends on abort or removal, and the requests a drive without
// a segment grid cannot do.
#include <functional>

#include "../../../support/wait_until.h"
#include "cdb_test_fixture.h"
#include "tape_client.h"
#include "tape/tape_engine.h"

namespace {

constexpr UCHAR kRetensionBit = 0x02;

class TapeMaintenance : public TapeClient {
 protected:
  static constexpr uint32_t kWindMs = 600000;  // a long cartridge: ten minutes
  uint32_t RetensionMs() const override { return kWindMs; }
  void SetUp() override {
    TapeClient::SetUp();
    ASSERT_EQ(Q_SUCCESS, Open());
  }
  // The drive winds the tape at once: the retension is over before it could have happened.
  void QuickRetension() {
    Log.Answer = [](const storage::ScsiCommand& c, storage::ScsiResult*) {
      return c.Cdb[0] == scsiop::kStartStopUnit && (c.Cdb[4] & kRetensionBit);
    };
  }
  bool RetensionStartedAndPolled() {
    std::lock_guard<std::mutex> g(Log.Lock);
    bool started = false;
    for (auto& e : Log.Sent) {
      if (e.Cdb[0] == scsiop::kStartStopUnit && (e.Cdb[4] & kRetensionBit)) started = true;
      else if (started && e.Cdb[0] == scsiop::kTestUnitReady) return true;
    }
    return false;
  }
  std::unique_ptr<storage::TapeCartridge> Removed;
};

TEST_F(TapeMaintenance, RetensionWaitsForTheWindAndRefusesOneThatWasTooQuick) {
  EXPECT_EQ(Q_SUCCESS, Simple(QRETENSION)) << "the drive takes its time";
  QuickRetension();
  EXPECT_EQ(QR_TAPE_RETENSION_TOO_SHORT, Simple(QRETENSION));
}

TEST_F(TapeMaintenance, BulkEraseGoesOnAfterAQuickRetensionAndLeavesOnePartitionBlank) {
  ASSERT_EQ(Q_SUCCESS, Simple(QPARTITION, 2));
  ASSERT_EQ(Q_SUCCESS, Write(5, 0x60));
  QuickRetension();
  Log.Take();
  EXPECT_EQ(Q_SUCCESS, Simple(QBULKERASE));
  EXPECT_EQ(1u, Sent(scsiop::kErase));
  EXPECT_EQ(1, TapeState().PartitionCount);
  std::vector<UCHAR> d;
  EXPECT_EQ(QResult(Q_BLANK_BLOCK, 2, CDB_DETAIL_SENSE), Read(1, &d, POS_BOT));
  Drive->WithCartridge([](storage::TapeCartridge* t) { EXPECT_EQ(1u, t->State().Partitions.size()); });
}

// The wait for the wind ends when the client aborts or the cartridge is taken out, not on a
// fixed limit and not by waiting the whole wind. (Removal first lets the drive settle after
// its unit attention, for at most a minute.)
TEST_F(TapeMaintenance, RetensionEndsOnAbortOrRemoval) {
  struct Row {
    const char* what;
    std::function<void()> act;
    UCHAR result;
  };
  const Row rows[] = {
      {"abort", [this] { C->Abort(ABORT_SOFT); }, Q_ABORTED},
      {"removal", [this] { Removed = Drive->RemoveCartridge(); }, Q_NO_MEDIA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Insert("DDS");
    ASSERT_EQ(Q_SUCCESS, Open());
    Log.Take();
    NtClockSetAutoAdvance(FALSE);
    IOREQ r = Request(QRETENSION, CLEAR_ERROR);
    ASSERT_EQ(STATUS_SUCCESS, C->Queue(&r));
    EXPECT_TRUE(WaitUntil([this] { return RetensionStartedAndPolled(); }, "the wait for the retension"));
    const ULONGLONG started = NtClockNowMs();
    row.act();
    NtClockSetAutoAdvance(TRUE);
    ASSERT_EQ(&r, C->Dequeue(DEQ_WAIT));
    EXPECT_EQ(row.result, r.Status);
    EXPECT_LT(NtClockNowMs() - started, kWindMs / 2) << "well before the wind would have ended";
  }
}

TEST_F(TapeMaintenance, GridRequestsOnADriveWithoutAGridAreRefused) {
  EXPECT_EQ(Q_INVALID_COMMAND, QCode(Simple(QPREFORMAT)));
  std::vector<UCHAR> block(kBlock);
  EXPECT_EQ(Q_INVALID_COMMAND, QCode(Transfer(QFORMAT, block, 0, POS_NONE, 0)));
  // No capabilities page to estimate from, or a drive of the family that has none: "not
  // supported", and the record stays as the client gave it.
  for (USHORT flags : {USHORT(0), USHORT(DCF_SAFE)}) {
    C->Engine()->Config.Flags = flags;
    std::vector<UCHAR> record(12, 0x5A);
    EXPECT_EQ(QR_TAPE_NO_ESTIMATE, Transfer(QESTIMATE, record, 0, POS_NONE, 0));
    EXPECT_EQ(std::vector<UCHAR>(12, 0x5A), record);
  }
}

}  // namespace
