// Driver notify records and system properties.
#include <string>

#include "runtime_fixture.h"

namespace {

// Records the order in which notify callbacks run, as text that the first test compares. It has
// static storage because lambdas without captures can reach nothing local. The other tests cover
// the property store, which works only once the driver has started, and the reference count of the
// time-out service.
std::string calls;
DriverNotifyInfo a{}, b{}, c{}, d{};

TEST_F(RuntimeDriver, NotifyCallbacksRunOnceNewestFirstInTwoPasses) {
  StartDriver();
  calls.clear();
  a = b = c = d = {};
  a.FirstStartedCallback = [] { calls += "a1 "; };
  a.SecondStartedCallback = [] { calls += "a2 "; };
  b.SecondStartedCallback = [] { calls += "b2 "; };
  // Registers d in the middle of the first pass. The newest record goes in front, behind the
  // pass's current place, so d1 never runs, while the second pass starts with d2.
  c.FirstStartedCallback = [] {
    calls += "c1 ";
    d.FirstStartedCallback = [] { calls += "d1 "; };
    d.SecondStartedCallback = [] { calls += "d2 "; };
    RegisterDriverNotifyInfo(&d);
  };
  c.SecondStartedCallback = [] { calls += "c2 "; };
  RegisterDriverNotifyInfo(&a);
  RegisterDriverNotifyInfo(&b);
  EXPECT_EQ(&c, RegisterDriverNotifyInfo(&c));
  EXPECT_EQ(&b, RegisterDriverNotifyInfo(&b)) << "a record registered again keeps its place";
  NotifyIfsStarted();
  EXPECT_EQ("c1 a1 d2 c2 b2 a2 ", calls);
  NotifyIfsStarted();
  EXPECT_EQ("c1 a1 d2 c2 b2 a2 ", calls);
}

TEST_F(RuntimeDriver, SystemPropertiesNeedTheStoreAndCompareNamesExactly) {
  EXPECT_EQ(0, SetSystemProperty("ZEVDiag", 1)) << "no store before the driver starts";
  StartDriver();
  EXPECT_EQ(0u, GetSystemProperty(nullptr));
  EXPECT_EQ(1, SetSystemProperty("ZEVDiag", 0x1234));
  EXPECT_EQ(1, SetSystemProperty("ZEVDiag", 0x5678));
  EXPECT_EQ(0x5678u, GetSystemProperty("ZEVDiag"));
  EXPECT_EQ(0u, GetSystemProperty("zevdiag"));
  EXPECT_EQ(0u, GetSystemProperty("KDRES 50"));
}

// The shutdown request gives back the driver's own reference on the time-out service, once:
// a client's reference beside it stays.
TEST_F(RuntimeDriver, ShutdownGivesBackOnlyTheDriversTimeoutReference) {
  StartDriver();
  ASSERT_EQ(1, InitializeTimeout());
  NtShutdownSystem();
  // A second request must not take the client's reference too.
  NtShutdownSystem();
  {
    SystemLockScope lock;
    // A nonzero answer shows that the service still has a reference.
    EXPECT_EQ(1u, ScheduleTimeout(0, nullptr, 0, 0)) << "the client's reference";
    CancelTimeout(0);
  }
  FreeTimeout();
  SystemLockScope lock;
  EXPECT_EQ(0u, ScheduleTimeout(0, nullptr, 0, 0)) << "no reference left";
}

}  // namespace
