// The device manager and the control-request monitor above the engine's control device, stopped
// in either order while the manager's requests are still out below: every request completes,
// the manager's teardown still reaches the engine, and nothing is freed while a request can
// still reach it.
#include <pmon/control_monitor.h>

#include "../../devio/edmcore/device_manager_machine.h"
#include "../diag_fixture.h"
#include "monitor_data.h"

namespace {

constexpr UCHAR kCdRom = 3;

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
  // A media check of the CD-ROM drive, held by the drive until the gate opens.
  VOID SendHeld(SentRequest* Held) {
    Drive = DeviceAt(kCdRom);
    ASSERT_EQ(Q_SUCCESS, OpenAndWait(Drive));
    g_CdRomGateClosed = true;
    EdmReqIo(Drive, &Held->Request);
  }
  EDM_HANDLE Drive = nullptr;
};

TEST_F(ManagerAndMonitor, MonitorStoppedFirst_RequestsStillReachTheEngine) {
  SentRequest held(QCHECKMEDIA);
  ASSERT_NO_FATAL_FAILURE(SendHeld(&held));
  EXPECT_TRUE(ActWhileGateClosed(StopMonitor, [&] { return held.Done.load(); }));
  EXPECT_NE(Q_TIMEOUT, QCode(ResultOf(held.Request)));
  // Requests sent after the monitor went go straight to the engine.
  SentRequest after(QCHECKMEDIA);
  EXPECT_EQ(Q_SUCCESS, QCode(Run(Drive, after)));
  EXPECT_EQ(Q_SUCCESS, CloseAndWait(Drive));
  StopManager();
  EXPECT_EQ(0u, CdbClientCount()) << "the manager's uninstalls reached the engine";
}

TEST_F(ManagerAndMonitor, ManagerStoppedFirst_MonitorSeesEveryRequestBack) {
  SentRequest held(QCHECKMEDIA);
  ASSERT_NO_FATAL_FAILURE(SendHeld(&held));
  EXPECT_TRUE(ActWhileGateClosed([this] { StopManager(); }, [&] { return held.Done.load(); }));
  EXPECT_EQ(0u, CdbClientCount());
  ASSERT_NE(nullptr, pmon::g_Monitors);
  EXPECT_EQ(0u, pmon::g_Monitors->PendingCount) << "the pending window empties";
  StopMonitor();
}

}  // namespace
