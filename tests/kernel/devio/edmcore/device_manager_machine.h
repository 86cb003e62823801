// A machine with the engine and the device manager started on it: several emulated drives on
// one bus under the engine's filter, the manager's configuration store cleared first.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/clock.h>
#include <nt/loader.h>
#include <storage/hardware.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <edmcore/edm.h>

#include "../cdbport/engine_stack.h"
#include "device_store.h"
#include "wait_until.h"

// Two identical recorders on one path, a CD-ROM drive, a removable disk and a tape.
inline const char kMachineDrives[] =
    "[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = ZEV\nProduct = VIRTUAL RECORDER\n"
    "Revision = 1.00\nMedium = media/E.img\nNewMedium = CD-RW\n"
    "[Drive F]\nKind = recorder\nPort = 0\nTarget = 2\nVendor = ZEV\nProduct = VIRTUAL RECORDER\n"
    "Revision = 1.00\nMedium = media/F.img\nNewMedium = CD-RW\n"
    "[Drive G]\nKind = cdrom\nPort = 0\nTarget = 3\nVendor = ZEV\nProduct = VIRTUAL CDROM\nRevision = 1.00\n"
    "[Drive H]\nKind = disk\nPort = 0\nTarget = 4\nVendor = ZEV\nProduct = VIRTUAL DISK\nRevision = 1.00\n"
    "Medium = media/H.img\nNewMedium = 64MB\n"
    "[Drive T]\nKind = tape\nPort = 0\nTarget = 5\nVendor = ZEV\nProduct = VIRTUAL TAPE\nRevision = 1.00\n";

// While set, the CD-ROM drive holds every TEST UNIT READY it is sent.
extern std::atomic<bool> g_CdRomGateClosed;


// What an open or close callback saw.
struct DriveCallback {
  std::atomic<int> Calls{0};
  std::atomic<QRESULT> Status{0xFFFF};
  std::atomic<PVOID> Thread{nullptr};
  std::atomic<EDM_HANDLE> Device{nullptr};
  static VOID Note(PVOID Context, QRESULT Status, EDM_HANDLE Device) {
    auto* c = (DriveCallback*)Context;
    c->Status = Status;
    c->Thread = KeGetCurrentThread();
    c->Device = Device;
    c->Calls++;
  }
};

// A request sent through the manager, with the thread its completion ran on.
struct SentRequest {
  IOREQ Request{};
  std::atomic<bool> Done{false};
  static VOID Completed(IOREQ* R) { reinterpret_cast<SentRequest*>(R)->Done = true; }
  explicit SentRequest(UCHAR Command) {
    Request.Command = Command;
    Request.Completion = (PVOID)Completed;
  }
};

class DeviceManagerMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the emulated drives of kMachineDrives under the engine's filter.
  VOID StartHardware();
  VOID StartManager();
  VOID StopManager();
  // Waits, moving the clock on, until the notifications and the manager's work are done.
  VOID SettleArrivals();
  // The device whose configuration has this class and target, or null.
  EDM_HANDLE DeviceAt(UCHAR Target);
  // Opens (or closes) and waits for the callback; its status.
  QRESULT OpenAndWait(EDM_HANDLE Device, DriveCallback* Seen = nullptr);
  QRESULT CloseAndWait(EDM_HANDLE Device);
  // A drive for the running machine at port 0 of the given kind, target and product.
  storage::DriveDescription ExtraDrive(char Letter, storage::DriveKind Kind, UCHAR Target, const char* Product);
  // Removes the drive on another thread while the CD-ROM drives hold TEST UNIT READY, then lets
  // them go; waits, moving the clock on, until Done holds and the removal has returned.
  ::testing::AssertionResult RemoveWhileGateClosed(char Letter, std::function<bool()> Done);
  // The same with any act in place of the removal. With GateOpensWhen, the drives hold their
  // commands until it holds (the act has got as far as the test needs), not for a fixed time.
  ::testing::AssertionResult ActWhileGateClosed(std::function<VOID()> Act, std::function<bool()> Done,
                                                std::function<bool()> GateOpensWhen = nullptr);
  // Sends the request and waits for its completion; its result.
  QRESULT Run(EDM_HANDLE Device, SentRequest& R);

  std::string Folder;
  std::unique_ptr<storage::MachineHardware> Hardware;
  // Filters above the engine on CD-ROM stacks, as installed.
  std::vector<PDRIVER_OBJECT> CdRomFiltersAbove;
};
