/*
 * Brings a whole emulated machine up and down around each test: SetUp starts the core and the
 * engine, Boot adds the recorder, the device manager and the optical layer, and TearDown takes
 * them away from the layer down to the core. Boot ends by waiting until the core has seen the
 * medium and finished its mount on arrival, so a test starts from a quiet machine. Waits either
 * step the virtual clock from outside the core or sleep inside it. Folder survives a teardown only
 * during PowerCycle.
 */
#include "optical_machine.h"

#include <nt/loader.h>
#include <nt/pnp.h>
#include <storage/recorder_reservation_driver.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "../edmcore/device_store.h"
#include "edmcore_data.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

namespace {

constexpr ULONG kClockStepMs = 10;
constexpr ULONG kMediaCheckMs = 2000;
const WCHAR kEngineService[] = u"cdbport";
const WCHAR kManagerService[] = u"edmcore";

// Each step moves the virtual clock 10 ms but really sleeps 1 ms, which gives the other threads a
// chance to run between two looks at a condition.
void StepClock() {
  NtClockAdvance(kClockStepMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void OpticalMachine::SetUp() {
  NtClockUseVirtual(TRUE);
  ASSERT_EQ(STATUS_SUCCESS, DriverEntry(nullptr, nullptr));
  PDRIVER_OBJECT engine = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtLoadDriverImage(ENGINE_DRIVER_PATH, kEngineService, u"", &engine));
  ClearDeviceStore();
  if (!Folder.empty()) return;  // after a power cycle: the machine's own folder
  char pattern[] = "/tmp/opiom_machine_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // array and not a pointer to a literal.
  Folder = mkdtemp(pattern);
  std::filesystem::create_directories(Folder + "/media");
}

// KeepFolder makes TearDown return before it deletes the folder, and the name still in Folder
// makes SetUp return before it creates another. The flag is dropped in between so that the test's
// final teardown deletes the folder.
void OpticalMachine::PowerCycle() {
  KeepFolder = true;
  TearDown();
  KeepFolder = false;
  SetUp();
}

void OpticalMachine::Boot(const char* NewMedium) {
  std::string text = std::string("[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = ZEV\n") +
                     "Product = VIRTUAL RECORDER\nRevision = 1.00\nMedium = media/E.img\nNewMedium = " +
                     NewMedium + "\n";
  storage::HardwareDescription hw;
  std::string error;
  ASSERT_TRUE(storage::ParseHardware(text, &hw, &error)) << error;
  hw.MachineFolder = Folder;
  for (auto& d : hw.Drives) d.MachineFolder = Folder;
  storage::RegisterStandardDevices();
  storage::ClassFilters filters;
  // The engine filters all three device classes. It is found by name here, which needs SetUp to
  // have loaded it.
  filters.CdRom = filters.Disk = filters.Tape = {NtFindDriver(kEngineService)};
  ASSERT_EQ(STATUS_SUCCESS, storage::MachineHardware::Start(hw, filters, &Hardware, &error)) << error;
  if (StartAboveEngine) StartAboveEngine();
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\edmcore");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, EdmDriverEntry));
  Settle();
  ASSERT_EQ(STATUS_SUCCESS, OpioDriverEntry(nullptr, nullptr));
  OpioStartedCallback();
  ASSERT_NE(nullptr, Layer()) << "the recorder was not attached";
  // The core learns of the medium as it does without a media monitor: through the layer's
  // polls, whose media check runs every two seconds.
  DRIVE d = Drive();
  // Each try polls first and then reads the status. A failed try sleeps 2000 ms, so the next poll
  // is late enough to ask the drive again.
  EXPECT_TRUE(WaitUntil([&] { return InCore([&] {
                          d->PollMedia(d);
                          ULONG out = 0;
                          return (Layer()->SavedGetDriveStatus(d, &out) & S1_PHYSMOUNTED) != 0;
                        }); },
                        "the core to see the medium", [] { InCore([] { ThreadSleep(kMediaCheckMs); }); }));
  // Its mount on arrival finds no volume layer and lets the medium go again; the tests start
  // after that.
  ::Drive* core = DriveFromTable(d);
  // The four signs of a mount are read under one hold of the system lock, so a mount passing from
  // one stage to the next cannot slip between the reads.
  EXPECT_TRUE(WaitUntil([&] { return InCore([&] {
                          return !core->AutoMountDue && !core->PendingAutoMount && !core->MountQueued &&
                                 !(core->CoreStatus3 & S3_MOUNTING);
                        }); },
                        "the core's mount on arrival", [] { InCore([] { ThreadSleep(kClockStepMs); }); }));
}

// The clock is stepped without the system lock, leaving it free for the work being waited for.
void OpticalMachine::Settle() {
  EXPECT_TRUE(WaitUntil([] { return NtPnpNotificationsPending() == 0 && g_EdmQueuedWork == 0; },
                        "the device manager's work", StepClock));
}

void OpticalMachine::TearDown() {
  OpioShutdown();
  storage::RecorderReservationDriver::Stop();
  // A test whose setup stopped at a failed ASSERT still gets here, so a driver is unloaded only if
  // it is found.
  if (NtFindDriver(kManagerService)) {
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(kManagerService));
  }
  if (StopAboveEngine) StopAboveEngine();
  Hardware.reset();
  if (NtFindDriver(kEngineService)) {
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(kEngineService));
  }
  CoreTeardown();
  ClearDeviceStore();
  if (KeepFolder) return;
  std::filesystem::remove_all(Folder);
  Folder.clear();
}

// Null when no drive has the letter. Tests also call this from inside InCore, so the same thread
// must be able to take the system lock twice.
DRIVE OpticalMachine::Drive() {
  return InCore([] {
    ::Drive* d = FindDriveByLetter('E');
    return d ? &d->Table : DRIVE{nullptr};
  });
}

OpioDrive* OpticalMachine::Layer() {
  DRIVE d = Drive();
  return d ? OpioFromDrive(d) : nullptr;
}

// The cast holds because Boot describes E: as a recorder; before Boot, Hardware is null.
storage::Recorder* OpticalMachine::Recorder() const {
  return static_cast<storage::Recorder*>(Hardware->Device('E'));
}

::testing::AssertionResult OpticalMachine::OpenMedium() {
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  if (!o) return ::testing::AssertionFailure() << "no optical drive at E:";
  return InCore([&] {
    if (o->Table.Open(d) != o) return ::testing::AssertionFailure() << "the medium did not open";
    o->Table.Close(o);
    return ::testing::AssertionSuccess();
  });
}

::testing::AssertionResult OpticalMachine::WaitForTrayOpen(const char* What) {
  storage::Recorder* recorder = Recorder();
  // ThreadSleep gives up the system lock while it waits, so the core's own threads can carry out
  // the eject.
  return WaitUntil([&] { return recorder->TrayOpen(); }, What, [] { InCore([] { ThreadSleep(kClockStepMs); }); });
}

::testing::AssertionResult DriveCommand(storage::Recorder* R, std::vector<uint8_t> Cdb,
                                        std::vector<uint8_t> Out) {
  storage::ScsiCommand c;
  c.Cdb = Cdb.data();
  c.CdbLength = uint32_t(Cdb.size());
  if (!Out.empty()) {
    c.Data = Out.data();
    c.DataLength = uint32_t(Out.size());
    c.Direction = storage::DataDirection::Out;
  }
  storage::ScsiResult r = R->Execute(c);
  // On failure the text gives the sense key, the additional code and its qualifier, in decimal.
  if (r.Status == SCSISTAT_GOOD) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sense " << (r.Sense[2] & 0xF) << "/" << int(r.Sense[12]) << "/"
                                       << int(r.Sense[13]);
}

::testing::AssertionResult FormatUnit(storage::Recorder* R, uint8_t Type, uint32_t Blocks, uint32_t Parameter) {
  // The list is a four-byte header, whose last two bytes give the descriptor's length of 8, and
  // the descriptor. Blocks and Parameter go high byte first, and Parameter keeps only its low 24
  // bits. Type fills the upper six bits of its byte: 0x26 is sent as 0x98.
  return DriveCommand(R, {0x04, 0x11, 0, 0, 0, 0},
                      {0, 0x82, 0, 8, uint8_t(Blocks >> 24), uint8_t(Blocks >> 16), uint8_t(Blocks >> 8), uint8_t(Blocks),
                       uint8_t(Type << 2), uint8_t(Parameter >> 16), uint8_t(Parameter >> 8), uint8_t(Parameter)});
}
