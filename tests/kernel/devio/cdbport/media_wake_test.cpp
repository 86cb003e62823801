// The first stage of a media open against a scripted drive: waking it (start, load, the empty
// drive with and without auto-start) and reading its capabilities with the lock of another
// program.
#include <gtest/gtest.h>

#include "cdb_test_fixture.h"
#include "media/media_open.h"

using namespace cdb_test;

namespace {

class MediaWake : public DriveTest {
 protected:
  std::vector<uint8_t> Opcodes() {
    std::vector<uint8_t> out;
    for (auto& c : Drive->Cdbs) out.push_back(c[0]);
    return out;
  }
};

storage::ScsiResult Good() { return Status(SCSISTAT_GOOD); }

TEST_F(MediaWake, StartsLoadsOrReportsTheEmptyDrive) {
  const storage::ScsiResult noMedium = Sense(2, 0x3A);
  const struct {
    const char* name;
    std::deque<storage::ScsiResult> script;
    bool notReadyUntilStarted;  // answers "initializing command required" until started
    bool noAutoStart;
    UCHAR code;
    std::vector<uint8_t> startStops;  // byte 4 of each START STOP UNIT sent
    UCHAR startState;
  } rows[] = {
      {"ready", {}, false, false, 0, {}, CDB_START_FOUND_READY},
      {"not ready until started", {}, true, false, 0, {0x01}, CDB_START_STARTED},
      {"empty without auto-start", {noMedium, noMedium}, false, true, Q_NO_MEDIA, {}, CDB_START_FOUND_READY},
      {"empty: loaded", {noMedium, noMedium, Good()}, false, false, 0, {0x03}, CDB_START_LOADED},
      {"empty for good: two loads", std::deque<storage::ScsiResult>(7, noMedium), false, false, Q_NO_MEDIA,
       {0x03, 0x03}, CDB_START_LOADED},
      {"medium error: returned", {Sense(3, 0x11)}, false, false, Q_BAD_BLOCK, {}, CDB_START_FOUND_READY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Drive->Cdbs.clear();
    Drive->Script = row.script;
    bool started = false;
    if (row.notReadyUntilStarted) {
      Drive->Answer = [&started](const storage::ScsiCommand& C, storage::ScsiResult* R) {
        if (C.Cdb[0] == scsiop::kStartStopUnit) started = true;
        if (started || C.Cdb[0] != scsiop::kTestUnitReady) return false;
        *R = Sense(2, 4, 2);
        return true;
      };
    }
    UCHAR startState = 0xEE;
    USHORT r = CdbWakeDrive(&S, row.noAutoStart, &startState);
    EXPECT_EQ(row.code, QCode(r));
    EXPECT_EQ(row.startState, startState);
    if (row.noAutoStart) {
      EXPECT_EQ(0x2894, r);
    }
    std::vector<uint8_t> startStops;
    for (auto& c : Drive->Cdbs)
      if (c[0] == scsiop::kStartStopUnit) startStops.push_back(c[4]);
    EXPECT_EQ(row.startStops, startStops);
    Drive->Script.clear();
    Drive->Answer = nullptr;
  }
}

TEST_F(MediaWake, CapabilitiesAndTheLockOfAnotherProgram) {
  std::vector<uint8_t> page(38, 0);
  page[8] = 0x2A;
  page[9] = 0x1C;
  Drive->ReplyFor[scsiop::kModeSense10] = page;
  Drive->ReplyFor[scsiop::kGetEventStatus] = {0, 6, 0x01, 0x12, 0, 0x80, 0, 0};  // persistently prevented
  CdbMediaState m{};
  UCHAR got[8 + 38];
  ULONG n = 0;
  BOOLEAN mmcLess = TRUE;
  ASSERT_EQ(0, CdbReadCapabilities(&S, &m, got, sizeof(got), &n, &mmcLess));
  EXPECT_FALSE(mmcLess);
  EXPECT_EQ(38u, n);
  EXPECT_TRUE(m.PreventedByOther);
  EXPECT_EQ(0x02, Drive->Cdbs.back()[4]) << "operational change asked";

  // Once recorded, the lock is not asked again.
  Drive->Cdbs.clear();
  ASSERT_EQ(0, CdbReadCapabilities(&S, &m, got, sizeof(got), &n, &mmcLess));
  EXPECT_EQ(std::vector<uint8_t>{0x5A}, Opcodes());

  // A drive without the page is one without MMC: no error, nothing more asked.
  CdbMediaState fresh{};
  Drive->Cdbs.clear();
  Drive->Script = {Sense(5, 0x20)};
  ASSERT_EQ(0, CdbReadCapabilities(&S, &fresh, got, sizeof(got), &n, &mmcLess));
  EXPECT_TRUE(mmcLess);
  EXPECT_EQ(0u, n);
  EXPECT_FALSE(fresh.PreventedByOther);
  EXPECT_EQ(std::vector<uint8_t>{0x5A}, Opcodes());
}

}  // namespace
