/*
 * Builds the machine the device manager tests run on and gives them the steps they share. SetUp
 * stacks it from the bottom: engine, cleared store, emulated drives, manager; TearDown stops the
 * manager first and the engine after the drives. Calls that end in a callback or completion become
 * blocking ones that poll an atomic, and some of these waits also move the virtual clock on. One
 * global gate lets a test hold the CD-ROM drive in the middle of a command.
 */
#include "device_manager_machine.h"

#include "device_store.h"
#include "edmcore_data.h"
#include "test_machine_drive.h"

#include <cstdio>

namespace {

// Each poll moves the virtual clock by this much beside a real sleep of 1 ms, so a wait of 1000 ms
// on that clock takes 100 polls.
constexpr ULONG kClockStepMs = 10;

// A CD-ROM drive that reads no discs: it tells who it is and accepts every other command,
// holding TEST UNIT READY while its gate is closed.
class GatedCdRom : public IdentityDevice {
 public:
  using IdentityDevice::IdentityDevice;
  storage::ScsiResult Execute(const storage::ScsiCommand& C) override {
    if (C.Cdb[0] == scsiop::kTestUnitReady) {
      // Blocks the thread that brought the command. If the wait gives up, the test fails but the
      // command is still carried out.
      EXPECT_TRUE(WaitUntil([] { return !g_CdRomGateClosed.load(); }, "the CD-ROM drive's gate to open"));
    }
    return IdentityDevice::Execute(C);
  }
};

std::unique_ptr<storage::ScsiDevice> MakeCdRom(const storage::DriveDescription& D) {
  storage::DeviceIdentity id;
  id.PeripheralType = 5;
  id.Removable = true;
  id.Vendor = D.Vendor;
  id.Product = D.Product;
  id.Revision = D.Revision;
  return std::make_unique<GatedCdRom>(id);
}

}  // namespace

std::atomic<bool> g_CdRomGateClosed{false};

void DeviceManagerMachine::SetUp() {
  // The gate is global, so a test that ended with it closed would otherwise hold up the next one.
  g_CdRomGateClosed = false;
  StartEngine();
  ClearDeviceStore();
  char pattern[] = "/tmp/edmcore_machine_XXXXXX";
  Folder = mkdtemp(pattern);
  std::filesystem::create_directories(Folder + "/media");
  StartHardware();
  StartManager();
}

VOID DeviceManagerMachine::StartHardware() {
  storage::HardwareDescription hw;
  std::string error;
  ASSERT_TRUE(storage::ParseHardware(kMachineDrives, &hw, &error)) << error;
  hw.MachineFolder = Folder;
  for (auto& d : hw.Drives) d.MachineFolder = Folder;
  storage::RegisterStandardDevices();
  // Comes after the standard registration so that CD-ROM drives are made by MakeCdRom and obey the
  // gate.
  storage::RegisterDeviceFactory(storage::DriveKind::CdRom, MakeCdRom);
  storage::ClassFilters filters;
  PDRIVER_OBJECT engine = NtFindDriver(u"cdbport");
  filters.CdRom = filters.Disk = filters.Tape = {engine};
  // These sit above the engine, so they follow it in the list. CdRomFiltersAbove must be filled
  // before StartHardware runs, as it is read only here.
  filters.CdRom.insert(filters.CdRom.end(), CdRomFiltersAbove.begin(), CdRomFiltersAbove.end());
  ASSERT_EQ(STATUS_SUCCESS, storage::MachineHardware::Start(hw, filters, &Hardware, &error)) << error;
}

void DeviceManagerMachine::TearDown() {
  StopManager();
  Hardware.reset();
  // Checked once the manager and the drives are gone but before the engine stops, so a session
  // still counted here was left open.
  EXPECT_EQ(0u, CdbClientCount()) << "a device session outlived its test";
  StopEngine();
  ClearDeviceStore();
  std::filesystem::remove_all(Folder);
}

VOID DeviceManagerMachine::StartManager() {
  StopManager();
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\edmcore");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, EdmDriverEntry));
  SettleArrivals();
}

::testing::AssertionResult DeviceManagerMachine::RemoveWhileGateClosed(char Letter, std::function<bool()> Done) {
  return ActWhileGateClosed(
      [&] {
        std::string error;
        EXPECT_EQ(STATUS_SUCCESS, Hardware->RemoveDrive(Letter, &error)) << error;
      },
      Done);
}

::testing::AssertionResult DeviceManagerMachine::ActWhileGateClosed(std::function<VOID()> Act,
                                                                    std::function<bool()> Done,
                                                                    std::function<bool()> GateOpensWhen) {
  std::atomic<bool> acted{false};
  // The act may block on a command the gate holds, so it gets its own thread and leaves this one
  // free to open the gate.
  std::thread act([&] {
    Act();
    acted = true;
  });
  auto result = ::testing::AssertionSuccess();
  if (GateOpensWhen) {
    // The clock stays still: the act's own waits on it must not run out while the gate is shut.
    result = WaitUntil(GateOpensWhen, "the act to get as far as the test needs with the gate shut");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Opened even when the wait above failed, or the act might never return and the join below would
  // hang.
  g_CdRomGateClosed = false;
  auto done = WaitUntil([&] { return Done() && acted; }, "the completions and the act", [] {
    NtClockAdvance(kClockStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  act.join();
  return result ? done : result;
}

VOID DeviceManagerMachine::SettleArrivals() {
  // The drives there at start arrive too; their work is done before a test goes on.
  EXPECT_TRUE(WaitUntil([] { return NtPnpNotificationsPending() == 0 && g_EdmQueuedWork == 0; },
                        "the arrivals' work", [] {
                          NtClockAdvance(kClockStepMs);
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }));
}

VOID DeviceManagerMachine::StopManager() {
  if (NtFindDriver(u"edmcore")) {
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(u"edmcore"));
  }
}

EDM_HANDLE DeviceManagerMachine::DeviceAt(UCHAR Target) {
  for (ULONG i = 0; i < EdmGetNumDevices(); i++) {
    EDM_HANDLE d = EdmGetDeviceHandle(i);
    DRIVER_CONFIG c;
    if (EdmGetDeviceConfig(d, &c) == EDM_SUCCESS && c.TargetId == Target) return d;
  }
  return nullptr;
}

QRESULT DeviceManagerMachine::OpenAndWait(EDM_HANDLE Device, DriveCallback* Seen) {
  DriveCallback own;
  DriveCallback* c = Seen ? Seen : &own;
  EDM_STATUS s = EdmOpenDevice(Device, DriveCallback::Note, c);
  if (s != EDM_SUCCESS) return (QRESULT)s;
  // Note raises Calls last, so Status is already set once Calls is above zero. A Seen used for an
  // earlier open would end this wait at once.
  EXPECT_TRUE(WaitUntil([&] { return c->Calls > 0; }, "the open callback"));
  return c->Status;
}

QRESULT DeviceManagerMachine::CloseAndWait(EDM_HANDLE Device) {
  DriveCallback c;
  EDM_STATUS s = EdmCloseDevice(Device, DriveCallback::Note, &c);
  if (s != EDM_SUCCESS) return (QRESULT)s;
  EXPECT_TRUE(WaitUntil([&] { return c.Calls > 0; }, "the close callback"));
  return c.Status;
}

QRESULT DeviceManagerMachine::Run(EDM_HANDLE Device, SentRequest& R) {
  // Completed casts the IOREQ pointer back to SentRequest, so Request must stay its first member.
  // Done is never reset, so each call needs a fresh R.
  EdmReqIo(Device, &R.Request);
  // The drive's own delays run on the virtual clock, which this thread moves on while it waits.
  EXPECT_TRUE(WaitUntil([&] { return R.Done.load(); }, "the request's completion", [] {
    NtClockAdvance(kClockStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  return ResultOf(R.Request);
}

storage::DriveDescription DeviceManagerMachine::ExtraDrive(char Letter, storage::DriveKind Kind, UCHAR Target,
                                                           const char* Product) {
  // Only describes the drive; it joins the machine when passed to Hardware->AddDrive.
  return TestMachineDrive(Folder, Letter, Kind, Target, Product);
}
