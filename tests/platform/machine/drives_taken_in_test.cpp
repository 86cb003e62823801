// The serving host's wait for the file system core to take in the machine's CD drives: the core
// hears of a drive from driver work after the hardware started, and a program served before then
// gets "unrecognised volume" for a disc the core would mount. A stand-in of the core's control
// device answers the status query for the letters it has been given.
#include <fscore/wire/command_packet.h>
#include <gtest/gtest.h>
#include <nt/ke.h>
#include <nt/loader.h>
#include <nt/workqueue.h>

#include <mutex>
#include <string>

#include "boot/drives_taken_in.h"

namespace {

struct CoreControl {
  static inline PDEVICE_OBJECT Device = nullptr;
  static inline std::mutex Lock;
  static inline std::string Drives;  // the letters the core has

  static bool Has(char Letter) {
    std::lock_guard<std::mutex> g(Lock);
    return Drives.find(Letter) != std::string::npos;
  }
  static void TakeIn(char Letter) {
    std::lock_guard<std::mutex> g(Lock);
    Drives += Letter;
  }
  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG_PTR info = 0;
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
        sp->Parameters.DeviceIoControl.IoControlCode == IOCTL_ZEVIFS_COMMAND &&
        sp->Parameters.DeviceIoControl.InputBufferLength == sizeof(CommandPacket)) {
      auto* packet = static_cast<CommandPacket*>(Irp->AssociatedIrp.SystemBuffer);
      packet->Result = packet->Command == core::MekGetDriveStatus2 && Has(static_cast<char>(packet->Letter));
      info = sizeof(CommandPacket);
    }
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = info;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    for (auto& f : Driver->MajorFunction) f = Dispatch;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\CoreControlStandIn");
    RtlInitUnicodeString(&link, CONTROL_DEVICE_NAME);
    NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &Device);
    if (NT_SUCCESS(s)) s = IoCreateSymbolicLink(&link, &name);
    return s;
  }
};

// Driver work that takes a drive in once the test lets it, as the device manager's arrival work
// does once it has probed the drive.
struct LateArrival {
  WORK_QUEUE_ITEM Item;
  KEVENT Go;
  KEVENT Done;
  char Letter;
  static VOID Run(PVOID Parameter) {
    auto* a = static_cast<LateArrival*>(Parameter);
    KeWaitForSingleObject(&a->Go, Executive, KernelMode, FALSE, nullptr);
    if (a->Letter) CoreControl::TakeIn(a->Letter);
    KeSetEvent(&a->Done, 0, FALSE);
  }
  explicit LateArrival(char L) : Letter(L) {
    KeInitializeEvent(&Go, NotificationEvent, FALSE);
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
    ExInitializeWorkItem(&Item, Run, this);
    ExQueueWorkItem(&Item, DelayedWorkQueue);
  }
  ~LateArrival() {
    KeSetEvent(&Go, 0, FALSE);
    KeWaitForSingleObject(&Done, Executive, KernelMode, FALSE, nullptr);
  }
};

// Lets the arrival go after a pause, from work of its own, while the host waits.
struct Release {
  WORK_QUEUE_ITEM Item;
  LateArrival* Arrival;
  static VOID Run(PVOID Parameter) {
    LARGE_INTEGER pause;
    pause.QuadPart = -50 * 10000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    KeSetEvent(&static_cast<Release*>(Parameter)->Arrival->Go, 0, FALSE);
  }
  explicit Release(LateArrival* A) : Arrival(A) {
    ExInitializeWorkItem(&Item, Run, this);
    ExQueueWorkItem(&Item, DelayedWorkQueue);
  }
};

storage::HardwareDescription Drives(std::initializer_list<std::pair<char, storage::DriveKind>> List) {
  storage::HardwareDescription d;
  for (auto [letter, kind] : List) {
    storage::DriveDescription drive;
    drive.Letter = letter;
    drive.Kind = kind;
    d.Drives.push_back(drive);
  }
  return d;
}

constexpr unsigned kLongLimitMs = 60000;

class DrivesTakenIn : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreControl::Drives.clear();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\CoreControlStandIn");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, CoreControl::Init));
    ASSERT_TRUE(NtWaitForSystemWork(30000)) << "work of another test is still running";
  }
  void TearDown() override {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, CONTROL_DEVICE_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDriver(NtFindDriver(u"CoreControlStandIn"));
    CoreControl::Device = nullptr;
  }
};

TEST_F(DrivesTakenIn, ServingWaitsForACdDriveTheCoreTakesInLate) {
  const auto machine = Drives({{'E', storage::DriveKind::Recorder}, {'T', storage::DriveKind::Tape}});
  LateArrival arrival('E');
  Release release(&arrival);
  ASSERT_FALSE(CoreControl::Has('E'));  // where programs were served before
  EXPECT_EQ("", WaitForCdDrivesTakenIn(machine, kLongLimitMs));
  EXPECT_TRUE(CoreControl::Has('E'));
}

TEST_F(DrivesTakenIn, TheWaitEndsWithTheDrivesNothingLeftWillBring) {
  CoreControl::TakeIn('D');
  const auto machine = Drives({{'D', storage::DriveKind::CdRom}, {'E', storage::DriveKind::Recorder}});
  // No work left: the wait ends at once, naming the drive the core lacks.
  EXPECT_EQ("E", WaitForCdDrivesTakenIn(machine, kLongLimitMs));
  // Work that does not bring it in time: the wait ends at its limit.
  LateArrival never(0);
  EXPECT_EQ("E", WaitForCdDrivesTakenIn(machine, 100));
}

TEST_F(DrivesTakenIn, NoWaitForAMachineWithoutCdDrives) {
  LateArrival busy(0);  // work that would hold a wait
  EXPECT_EQ("", WaitForCdDrivesTakenIn(Drives({{'T', storage::DriveKind::Tape}, {'F', storage::DriveKind::Disk}}),
                                       kLongLimitMs));
}

TEST(DrivesTakenInWithoutCore, NoWaitWhenTheCoreIsNotRunning) {
  LateArrival busy(0);
  EXPECT_EQ("", WaitForCdDrivesTakenIn(Drives({{'E', storage::DriveKind::Recorder}}), kLongLimitMs));
}

}  // namespace
