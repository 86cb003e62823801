// QMOVEMEDIA and QSLOTINFO on the changer model the engine serves, whose magazine is answered
// in the drive's place: loading a slot's disc, returning it, asking about the slots; moves
// that make no sense and other drives are refused.
#include "media/changer.h"

#include <cstring>

#include "cdb_test_fixture.h"
#include "engine_stack.h"

namespace {

// Each test calls Start first, which adds a recorder, opens it for a client and hooks the magazine
// into the command log, then sends its requests through Move and Slot. The hook answers load and
// mechanism status commands itself and lets the rest pass to the emulated drive. The identity
// given to Start decides whether the engine treats the drive as a changer. Loads keeps the slot of
// each load command, so a test can tell a refusal by the engine from one by the drive.
constexpr UCHAR kSlots = 6;

class DiscChanger : public EngineStack {
 protected:
  // An ASSERT that fails in here ends only this function, not the test that called it. The hook is
  // set after the drive is opened, so the commands of the opening reach the emulated drive.
  void Start(const char* Vendor, const char* Product) {
    AddRecorder(1, u'E', {5, true, Vendor, Product, "1.0"}, storage::kProfileCdR, &Log);
    C = ClientForFirstDrive();
    ASSERT_EQ(Q_SUCCESS, OpenDrive(*C));
    // A magazine of six slots with discs in slots 0 to 2; slot 5 loads nothing.
    Log.Answer = [this](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
      if (Cmd.Cdb[0] == scsiop::kLoadUnloadMedium) {
        // The slot is recorded before the outcome is chosen, so a load that fails is listed too.
        Loads.push_back(Cmd.Cdb[8]);
        // Sense key 2 with code 0x3A means not ready, medium not present, which the engine turns
        // into Q_NO_MEDIA.
        if (Cmd.Cdb[8] == 5) *R = cdb_test::Sense(2, 0x3A);
        return true;
      }
      if (Cmd.Cdb[0] != scsiop::kMechanismStatus) return false;
      if (RefuseMechanismOnce) {
        RefuseMechanismOnce = false;
        *R = cdb_test::Sense(5, 0x20);
        return true;
      }
      // An 8-byte header and 4 bytes for each slot: 8 + 4 * 6 = 32 bytes.
      std::vector<uint8_t> d(8 + 4 * kSlots, 0);
      d[5] = kSlots;
      // The top bit of a slot's first byte says that a disc is present. Slots 0, 1 and 2 have
      // theirs at offsets 8, 12 and 16.
      for (int slot = 0; slot < 3; ++slot) d[8 + 4 * slot] = 0x80;
      // The caller may ask for less than the whole table, for instance the header alone, and its
      // buffer must not be overrun.
      const size_t n = std::min<size_t>(d.size(), Cmd.DataLength);
      std::memcpy(Cmd.Data, d.data(), n);
      R->Transferred = uint32_t(n);
      return true;
    };
  }
  void TearDown() override {
    // The client goes first, while the engine it talks to is still up.
    C.reset();
    EngineStack::TearDown();
  }
  QRESULT Move(USHORT Source, USHORT Target, USHORT Slot) {
    CHANGER_MOVE move = {Source, Target, Slot, {}};
    std::vector<UCHAR> record(sizeof(move));
    std::memcpy(record.data(), &move, sizeof(move));
    IOREQ r = Request(QMOVEMEDIA);
    r.Data = record.data();
    return RunRequest(*C, r);
  }
  QRESULT Slot(SHORT Query, USHORT Slot, ULONG* Value) {
    // Value starts as 0xEEEE, and the record is copied back whatever the result, so a query that
    // is refused shows whether the engine touched it.
    SLOT_INFO info = {Query, Slot, 0xEEEE, {}};
    std::vector<UCHAR> record(sizeof(info));
    std::memcpy(record.data(), &info, sizeof(info));
    IOREQ r = Request(QSLOTINFO);
    r.Data = record.data();
    QRESULT q = RunRequest(*C, r);
    std::memcpy(&info, record.data(), sizeof(info));
    *Value = info.Value;
    return q;
  }

  CdbLog Log;
  std::unique_ptr<ExClient> C;
  std::vector<uint8_t> Loads;
  bool RefuseMechanismOnce = false;
};

TEST_F(DiscChanger, ADiscIsLoadedFromItsSlotAndReturned) {
  Start("RICOH", "CD-R/RW MC2");
  ULONG loaded = 0;
  ASSERT_EQ(Q_SUCCESS, Move(CHANGER_SLOT, CHANGER_DRIVE, 2));
  EXPECT_EQ(std::vector<uint8_t>{2}, Loads);
  ASSERT_EQ(Q_SUCCESS, Slot(SLOT_QUERY_LOADED, 0, &loaded));
  EXPECT_EQ(1u, loaded);
  // A load is refused while a slot is loaded, even from a different slot, and the return below
  // must name slot 2, where the disc came from.
  EXPECT_EQ(0x4E9A, Move(CHANGER_SLOT, CHANGER_DRIVE, 1)) << "the drive holds a disc already";
  EXPECT_EQ(0x4E9A, Move(CHANGER_DRIVE, CHANGER_SLOT, 1)) << "not the slot it came from";
  ASSERT_EQ(Q_SUCCESS, Move(CHANGER_DRIVE, CHANGER_SLOT, 2));
  ASSERT_EQ(Q_SUCCESS, Slot(SLOT_QUERY_LOADED, 0, &loaded));
  EXPECT_EQ(0u, loaded);
  // An empty slot loads nothing, but the drive now stands on it.
  EXPECT_EQ(Q_NO_MEDIA, QCode(Move(CHANGER_SLOT, CHANGER_DRIVE, 5)));
  ASSERT_EQ(Q_SUCCESS, Slot(SLOT_QUERY_LOADED, 0, &loaded));
  // The loaded state follows the load command and not the presence of a disc: after the failed
  // load from slot 5 the answer is still 1.
  EXPECT_EQ(1u, loaded);
}

TEST_F(DiscChanger, SlotsAreAskedOfTheMechanism) {
  Start("RICOH", "CD-R/RW MC2");
  // Slot 1 has its presence bit set and slot 4 has not, hence 1 and 0. The slot count ignores the
  // slot named. Query 7 is unknown, so its value stays 0xEEEE.
  const struct {
    SHORT Query;
    USHORT Slot;
    QRESULT Result;
    ULONG Value;
  } rows[] = {
      {SLOT_QUERY_PRESENT, 1, Q_SUCCESS, 1}, {SLOT_QUERY_PRESENT, 4, Q_SUCCESS, 0},
      {SLOT_QUERY_SLOTS, 4, Q_SUCCESS, kSlots}, {SLOT_QUERY_CLEAR, 0, Q_SUCCESS, 0},
      {SLOT_QUERY_SET, 0, Q_SUCCESS, 1}, {7, 0, 0x4F5A, 0xEEEE},
  };
  for (const auto& row : rows) {
    ULONG value = 0;
    EXPECT_EQ(row.Result, Slot(row.Query, row.Slot, &value)) << row.Query;
    EXPECT_EQ(row.Value, value) << row.Query;
  }
  // A mechanism that refuses at first is asked again.
  RefuseMechanismOnce = true;
  ULONG value = 0;
  // The hook refuses only the first status command, so the correct answer proves that a second one
  // was sent.
  EXPECT_EQ(Q_SUCCESS, Slot(SLOT_QUERY_PRESENT, 0, &value));
  EXPECT_EQ(1u, value);
}

TEST_F(DiscChanger, OtherDrivesMoveNothing) {
  Start("YAMAHA", "CRW2200E");
  EXPECT_EQ(0x4E1A, Move(CHANGER_SLOT, CHANGER_DRIVE, 1));
  // The move is refused before any load command goes out.
  EXPECT_TRUE(Loads.empty());
}

}  // namespace
