// A CD-ROM drive behind the emulated port with the engine and the hook service as the lower
// filters of its class stack, in the order the machine installs them; the two drivers are
// loaded afresh for each test on the virtual clock. Hooks that note every call in one log,
// shared with the device and the removal callback, so that a test reads the order of events.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/clock.h>
#include <nt/loader.h>
#include <nt/scsi_codes.h>
#include <storage/class_driver.h>
#include <storage/port.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <cdbhook/hook_table.h>

// Who an event of the log comes from besides hooks 0 to 9.
constexpr int kFromDevice = -1, kFromRemovalCallback = -2;

struct HookEvent {
  int From = 0;
  ULONG Phase = 0;  // the removal callback: its code
  PVOID Context = nullptr;
  PDEVICE_OBJECT Filter = nullptr;
  ULONG Port = 0, Path = 0, Target = 0, Lun = 0;
  std::vector<UCHAR> Cdb;
  UCHAR ScsiStatus = 0;
  std::vector<UCHAR> Sense;
  ULONG DataLength = 0;
};

// What the logging hooks note and how they answer.
struct HookLog {
  std::mutex Lock;
  std::vector<HookEvent> Events;
  // Hook ClaimBy claims commands of operation code ClaimOpcode with Status and Sense.
  int ClaimBy = -1;
  UCHAR ClaimOpcode = 0;
  UCHAR ClaimStatus = 0;
  std::vector<UCHAR> ClaimSense;

  void Reset() {
    std::lock_guard<std::mutex> g(Lock);
    Events.clear();
    ClaimBy = -1;
  }
  void Note(HookEvent E) {
    std::lock_guard<std::mutex> g(Lock);
    Events.push_back(std::move(E));
  }
  std::vector<HookEvent> Take() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Events, {});
  }
};
inline HookLog g_HookLog;

template <int N>
BOOLEAN LoggingHook(PVOID Context, ULONG Phase, PDEVICE_OBJECT Filter, ULONG Port, ULONG Path, ULONG Target,
                    ULONG Lun, PUCHAR Cdb, ULONG CdbLength, PUCHAR ScsiStatus, PVOID Sense, ULONG SenseLength,
                    PVOID, ULONG DataLength) {
  auto* sense = static_cast<UCHAR*>(Sense);
  g_HookLog.Note(HookEvent{N, Phase, Context, Filter, Port, Path, Target, Lun, {Cdb, Cdb + CdbLength}, *ScsiStatus,
                           {sense, sense + (sense ? SenseLength : 0)}, DataLength});
  std::lock_guard<std::mutex> g(g_HookLog.Lock);
  if (Phase != kCdbHookBefore || g_HookLog.ClaimBy != N || Cdb[0] != g_HookLog.ClaimOpcode) return FALSE;
  *ScsiStatus = g_HookLog.ClaimStatus;
  if (Sense && !g_HookLog.ClaimSense.empty()) std::memcpy(Sense, g_HookLog.ClaimSense.data(), std::min<size_t>(SenseLength, g_HookLog.ClaimSense.size()));
  return TRUE;
}

inline VOID LoggingRemovalCallback(ULONG Code) {
  HookEvent e;
  e.From = kFromRemovalCallback;
  e.Phase = Code;
  g_HookLog.Note(e);
}

// A CD-ROM device that answers every command GOOD, INQUIRY with its type, and notes each
// command in the log.
class QuietCdRom : public storage::ScsiDevice {
 public:
  storage::ScsiResult Execute(const storage::ScsiCommand& C) override {
    HookEvent e;
    e.From = kFromDevice;
    e.Cdb.assign(C.Cdb, C.Cdb + C.CdbLength);
    g_HookLog.Note(e);
    if (Observer) Observer();
    storage::ScsiResult r;
    if (C.Cdb[0] == scsiop::kInquiry && C.Direction == storage::DataDirection::In && C.DataLength) {
      uint8_t d[36] = {5, 0x80, 5, 0, 31};
      r.Transferred = std::min<uint32_t>(C.DataLength, sizeof(d));
      std::memcpy(C.Data, d, r.Transferred);
    }
    return r;
  }
  storage::DeviceIdentity Identity() const override {
    storage::DeviceIdentity id;
    id.Vendor = "ZEV", id.Product = "QUIET CDROM", id.Revision = "1";
    return id;
  }
  void Reset() override {}
  std::function<void()> Observer;  // called on the command's thread
};

// Sends one six-byte command straight to Device in an SRB with a sense buffer (and Data to read
// into, when given), as the class sends its commands to the device its claim named; the SRB as
// it came back.
inline SCSI_REQUEST_BLOCK SendSrb(PDEVICE_OBJECT Device, UCHAR Opcode, NTSTATUS* IrpStatus, UCHAR TargetId = 0,
                                  std::vector<UCHAR>* Data = nullptr) {
  static UCHAR sense[18];
  SCSI_REQUEST_BLOCK srb = {};
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.TargetId = TargetId;
  srb.CdbLength = 6;
  srb.Cdb[0] = Opcode;
  srb.SenseInfoBuffer = sense;
  srb.SenseInfoBufferLength = sizeof(sense);
  if (Data) {
    srb.DataBuffer = Data->data();
    srb.DataTransferLength = static_cast<ULONG>(Data->size());
    srb.SrbFlags = SRB_FLAGS_DATA_IN;
    srb.Cdb[4] = static_cast<UCHAR>(Data->size());  // the allocation length
  }
  PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = &srb;
  srb.OriginalRequest = irp;
  *IrpStatus = NtCallDriverAndWait(Device, irp, nullptr);
  return srb;
}

inline void UnloadIfLoaded(PCWSTR Service) {
  if (NtFindDriver(Service)) {
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(Service));
  }
}

class HookedDrive : public ::testing::Test {
 public:
  static constexpr UCHAR kPort = 4, kTarget = 3;

 protected:

  void SetUp() override {
    NtClockUseVirtual(TRUE);
    UnloadIfLoaded(u"ZEVCDBHM");
    UnloadIfLoaded(u"cdbport");
    g_HookLog.Reset();
    ASSERT_EQ(STATUS_SUCCESS, NtLoadDriverImage(CDBPORT_DRIVER_PATH, u"cdbport", u"", &Engine));
    ASSERT_EQ(STATUS_SUCCESS, NtLoadDriverImage(CDBHOOK_DRIVER_PATH, u"ZEVCDBHM", u"", &Service));
    Table = CdbHookFindTable();
    ASSERT_NE(nullptr, Table);
    storage::PortConfig c;
    c.PortNumber = kPort;
    c.BusType = Bus;
    ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(c, &Port));
    auto device = std::make_unique<QuietCdRom>();
    Device = device.get();
    PDEVICE_OBJECT target = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, kTarget, 0, std::move(device), &target));
    storage::CdRomOptions o;
    o.DriveLetter = 'K';
    o.PollIntervalMs = 0;
    ASSERT_EQ(STATUS_SUCCESS, storage::CdRomAddDrive(target, {Engine, Service}, o, &ClassDevice));
    Filter = IoGetLowerDeviceObject(ClassDevice);
    ObDereferenceObject(Filter);
    ASSERT_EQ(Service, Filter->DriverObject) << "the hook service sits right below the class";
    g_HookLog.Take();
  }
  void TearDown() override {
    for (CDB_HOOK h : Registered) Table->UnregisterHook(h);
    if (Handle) NtCloseFile(Handle);
    if (ClassDevice) storage::CdRomRemoveDrive(ClassDevice);
    for (PDEVICE_OBJECT d : MoreDrives) storage::CdRomRemoveDrive(d);
    MorePorts.clear();
    Port.reset();
    UnloadIfLoaded(u"ZEVCDBHM");
    UnloadIfLoaded(u"cdbport");
  }

  void Register(CDB_HOOK Hook) {
    ASSERT_TRUE(Table->RegisterHook(Hook));
    Registered.push_back(Hook);
  }

  // Sends a storage request to the drive letter, as a program's request reaches the class; one
  // handle serves the test, as media removal counts by handle.
  NTSTATUS Request(ULONG Code, PVOID In = nullptr, ULONG InLength = 0) {
    std::call_once(Opened, [this] { EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\K:", &Handle)); });
    if (Handle == nullptr) return STATUS_INVALID_HANDLE;
    return NtDeviceIoControl(Handle, Code, In, InLength, nullptr, 0, nullptr);
  }
  NTSTATUS CheckVerify() { return Request(IOCTL_STORAGE_CHECK_VERIFY); }

  // Another drive on a port of its own on that bus, with the hook service alone below its class.
  void AddDrive(UCHAR PortNumber, STORAGE_BUS_TYPE OnBus, WCHAR Letter) {
    storage::PortConfig c;
    c.PortNumber = PortNumber;
    c.BusType = OnBus;
    std::unique_ptr<storage::ScsiPort> port;
    ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(c, &port));
    PDEVICE_OBJECT target = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, port->AddTarget(0, 0, 0, std::make_unique<QuietCdRom>(), &target));
    MorePorts.push_back(std::move(port));
    storage::CdRomOptions o;
    o.DriveLetter = Letter;
    o.PollIntervalMs = 0;
    PDEVICE_OBJECT cls = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, storage::CdRomAddDrive(target, {Service}, o, &cls));
    MoreDrives.push_back(cls);
  }

  STORAGE_BUS_TYPE Bus = BusTypeScsi;
  PDRIVER_OBJECT Engine = nullptr;
  PDRIVER_OBJECT Service = nullptr;
  CdbHookTable* Table = nullptr;
  std::unique_ptr<storage::ScsiPort> Port;
  QuietCdRom* Device = nullptr;
  PDEVICE_OBJECT ClassDevice = nullptr;
  PDEVICE_OBJECT Filter = nullptr;
  std::vector<CDB_HOOK> Registered;
  std::once_flag Opened;
  PFILE_OBJECT Handle = nullptr;
  std::vector<std::unique_ptr<storage::ScsiPort>> MorePorts;
  std::vector<PDEVICE_OBJECT> MoreDrives;
};
