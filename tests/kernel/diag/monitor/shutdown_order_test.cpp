// The device manager and the control-request monitor above the engine's control device, stopped
// in either order while the manager's requests are still out below: every request completes,
// the manager's teardown still reaches the engine, and nothing is freed while a request can
// still reach it.
#include <pmon/control_monitor.h>

#include <thread>

#include "../../devio/edmcore/device_manager_machine.h"
#include "../diag_fixture.h"
#include "monitor_data.h"

namespace {

constexpr UCHAR kCdRom = 3;
constexpr ULONG kClockStepMs = 10;

class ManagerAndMonitor : public DeviceManagerMachine {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Channel()) << "the diagnostics channel is loaded";
    DeviceManagerMachine::SetUp();
    // The monitor attaches before the manager opens the engine's device, as at boot.
    StopManager();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\ZEVPMonM");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, PmonDriverEntry));
    ASSERT_NE(nullptr, pmon::g_Monitors);
    StartManager();
  }
  void TearDown() override {
    StopMonitor();
    DeviceManagerMachine::TearDown();
  }
  // The runtime's shutdown callback, then the driver's unload.
  static VOID StopMonitor() {
    PmonReleaseAll();
    if (PDRIVER_OBJECT d = NtFindDriver(u"ZEVPMonM")) IoDeleteDriver(d);
  }
  // Runs Stop on a thread while the CD-ROM drive holds its requests, lets them go, and waits
  // (moving the clock on) until the requests are back and Stop has returned.
  ::testing::AssertionResult StopWhileHeld(std::function<VOID()> Stop, std::function<bool()> Back) {
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
      Stop();
      stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_CdRomGateClosed = false;
    auto result = WaitUntil([&] { return Back() && stopped; }, "the completions and the stop", [] {
      NtClockAdvance(kClockStepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    stop.join();
    return result;
  }
};

TEST_F(ManagerAndMonitor, MonitorStoppedFirst_RequestsStillReachTheEngine) {
  EDM_HANDLE g = DeviceAt(kCdRom);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(g));
  g_CdRomGateClosed = true;
  SentRequest held(QCHECKMEDIA);
  EdmReqIo(g, &held.Request);
  EXPECT_TRUE(StopWhileHeld(StopMonitor, [&] { return held.Done.load(); }));
  EXPECT_NE(Q_TIMEOUT, QCode(ResultOf(held.Request)));
  // Requests sent after the monitor went pass where it stood, on to the engine.
  SentRequest after(QCHECKMEDIA);
  EXPECT_EQ(Q_SUCCESS, QCode(Run(g, after)));
  EXPECT_EQ(Q_SUCCESS, CloseAndWait(g));
  StopManager();
  EXPECT_EQ(0u, CdbClientCount()) << "the manager's uninstalls reached the engine";
}

TEST_F(ManagerAndMonitor, ManagerStoppedFirst_MonitorSeesEveryRequestBack) {
  EDM_HANDLE g = DeviceAt(kCdRom);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(g));
  g_CdRomGateClosed = true;
  SentRequest held(QCHECKMEDIA);
  EdmReqIo(g, &held.Request);
  EXPECT_TRUE(StopWhileHeld([this] { StopManager(); }, [&] { return held.Done.load(); }));
  EXPECT_EQ(0u, CdbClientCount());
  ASSERT_NE(nullptr, pmon::g_Monitors);
  EXPECT_EQ(0u, pmon::g_Monitors->PendingCount) << "the pending window empties";
  StopMonitor();
}

}  // namespace
