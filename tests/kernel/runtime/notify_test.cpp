// Driver notify records and system properties.
#include <gtest/gtest.h>
#include <ntddk.h>
#include <zevrtl.h>

#include <string>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

namespace {

std::string calls;
DriverNotifyInfo a{}, b{}, c{}, d{};

TEST(DriverNotify, StartedCallbacksRunOnceNewestFirstInTwoPasses) {
  a.FirstStartedCallback = [] { calls += "a1 "; };
  a.SecondStartedCallback = [] { calls += "a2 "; };
  b.SecondStartedCallback = [] { calls += "b2 "; };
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

TEST(SystemProperties, NeedTheStoreAndCompareNamesExactly) {
  EXPECT_EQ(0, SetSystemProperty("ZEVDiag", 1)) << "no store before the driver starts";
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\ZEVRTL_M");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, DriverEntry));
  EXPECT_EQ(0u, GetSystemProperty(nullptr));
  EXPECT_EQ(1, SetSystemProperty("ZEVDiag", 0x1234));
  EXPECT_EQ(1, SetSystemProperty("ZEVDiag", 0x5678));
  EXPECT_EQ(0x5678u, GetSystemProperty("ZEVDiag"));
  EXPECT_EQ(0u, GetSystemProperty("zevdiag"));
  EXPECT_EQ(0u, GetSystemProperty("KDRES 50"));
}

}  // namespace
