// ConfigDrive: the layers' configuration callbacks and the auto-rewind and auto-flush intervals
// taken from the device's values.
#include <fscore/core.h>
#include <fscore/fs_bridge.h>

#include <cstring>

#include "core_fixture.h"

namespace {

struct Values {
  ULONG RewindMinutes, RewindSeconds, FlushMsecs, Caps;
};
Values current;
ULONG configured = 0;

ULONG GetValue(DRIVE, const CHAR* Name, ULONG Default) {
  ULONG v = Default;
  if (!std::strcmp(Name, "AutoRewindMinutes")) v = current.RewindMinutes;
  if (!std::strcmp(Name, "AutoRewindSeconds")) v = current.RewindSeconds;
  if (!std::strcmp(Name, "AutoFlushMsecs")) v = current.FlushMsecs;
  return v == 0xEEEEEEEE ? Default : v;  // 0xEEEEEEEE: not configured
}
ULONG Caps(DRIVE) { return current.Caps; }
VOID Configure(DRIVE) { ++configured; }

constexpr ULONG kUnset = 0xEEEEEEEE;

using ConfigDriveTest = CoreFixture;

TEST_F(ConfigDriveTest, IntervalsFollowTheDeviceValues) {
  static FormatterRecord layer = {DRIVER_INTERFACE_VERSION, nullptr, nullptr, 0, nullptr, nullptr, 40, Configure, "boio"};
  ASSERT_NE(0u, RegisterFormatter(&layer));
  struct Case {
    Values In;
    LONG Rewind;  // milliseconds
    LONG RewindDisables;
    LONG Flush;
    ULONG FlushDisables;
  } cases[] = {
      {{kUnset, kUnset, kUnset, 0}, 15000, 0, 2000, 0},
      {{kUnset, kUnset, kUnset, 1 /* tape */}, 600000, 0, 2000, 0},
      {{2, 99, kUnset, 0}, 120000, 0, 2000, 0},          // minutes win over seconds
      {{kUnset, 45, 500, 0}, 45000, 0, 500, 0},
      {{0, kUnset, 0, 0}, 15000, 1, 2000, 1},            // 0 disables and takes the default
      {{kUnset, 0xFFFFFFF0, 50, 0}, 1000, 0, 100, 0},    // negative to 1 s, flush at least 100 ms
      {{kUnset, 5000000, 0x7FFFFFFE, 0}, 1073741000, 0, 0x3FFFFFFF, 0},
      // Minutes whose seconds do not fit 32 bits: the longest interval, or 1 s when negative.
      {{0x7FFFFFFF, kUnset, kUnset, 0}, 1073741000, 0, 2000, 0},
      {{40000000, kUnset, kUnset, 0}, 1073741000, 0, 2000, 0},
      {{0x80000000, kUnset, kUnset, 0}, 1000, 0, 2000, 0},
  };
  for (const auto& c : cases) {
    DRIVE t = AttachDrive('E', 0);
    ASSERT_NE(nullptr, t);
    t->GetConfigValue = GetValue;
    t->GetDriveCaps = Caps;
    current = c.In;
    configured = 0;
    EXPECT_TRUE(ConfigDrive(t));
    Drive* d = DriveFromTable(t);
    EXPECT_EQ(1u, configured);
    EXPECT_EQ(c.Rewind, d->AutoRewindInterval) << c.In.RewindMinutes << "/" << c.In.RewindSeconds;
    EXPECT_EQ(c.RewindDisables, d->AutoRewindDisableCount);
    EXPECT_EQ(c.Flush, d->AutoFlushInterval) << c.In.FlushMsecs;
    EXPECT_EQ(c.FlushDisables, d->AutoFlushDisableCount);
    EXPECT_TRUE(DriveMonitorIdle(t)) << "no media monitor: never asleep";
    ReleaseDrive(t);
  }
  EXPECT_FALSE(DriveMonitorIdle(nullptr));
}

}  // namespace
