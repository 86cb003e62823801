// The device manager on a machine where the CDB hook service filters the CD-ROM drives: it binds
// the service's table, and a drive that leaves through the service makes it look for what it lost.
#include <thread>

#include "device_manager_machine.h"
#include "edmcore_data.h"

#ifdef CDBHOOK_DRIVER_PATH
namespace {

constexpr UCHAR kCdRom = 3;

std::atomic<int> g_Removed;
VOID CountRemovals(ULONG Code, EDM_HANDLE Device) {
  if (Code == EDM_PNP_REMOVED && Device) g_Removed++;
}

class HookedMachine : public DeviceManagerMachine {
 protected:
  void SetUp() override {
    g_Removed = 0;
    if (NtFindDriver(u"ZEVCDBHM")) NtUnloadDriverImage(u"ZEVCDBHM");
    PDRIVER_OBJECT service = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, NtLoadDriverImage(CDBHOOK_DRIVER_PATH, u"ZEVCDBHM", u"", &service));
    CdRomFiltersAbove = {service};
    DeviceManagerMachine::SetUp();
    EdmRegisterPnpCallback(CountRemovals);
  }
  void TearDown() override {
    EdmRegisterPnpCallback(nullptr);
    DeviceManagerMachine::TearDown();
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(u"ZEVCDBHM"));
  }
};

TEST_F(HookedMachine, TheManagerBindsTheServiceAndHearsADriveLeaveThroughIt) {
  // The stand-by table refuses the removal callback; only the service's accepts it.
  EXPECT_TRUE(g_EdmHookBound);
  ASSERT_NE(nullptr, DeviceAt(kCdRom));
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->RemoveDrive('G', &error)) << error;
  SettleArrivals();
  // The drive was found at start, not by an arrival: only the service's removal check tells.
  EXPECT_EQ(1, g_Removed.load());
  EXPECT_EQ(nullptr, DeviceAt(kCdRom)) << "the removal check took the closed device away";
  EXPECT_EQ(4u, EdmGetNumDevices());
}

}  // namespace
#endif
