// The life of a drive's stack for every class: the class driver object and its AddDevice, the
// build of a stack under the lower filters, start (claim, adapter limits, links), surprise
// removal and removal, and the lower filters a class key names.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <new>
#include <string>

#include <nt/loader.h>
#include <nt/registry.h>
#include <nt/rtl.h>
#include <nt/zw.h>

#include "class_device.h"

namespace storage {
namespace {

std::mutex driversLock;
std::map<ClassKind, PDRIVER_OBJECT> drivers;

// The holds of every class device's data (ClassHold) and their release.
std::mutex holdLock;
std::condition_variable holdReleased;
// A request that never ends must not stop the machine going down: its data is then left in
// memory instead of being freed under it.
constexpr auto kRemoveWait = std::chrono::seconds(30);

std::u16string Number(ULONG N) {
  std::string s = std::to_string(N);
  return std::u16string(s.begin(), s.end());
}

// The device's name and its symbolic links, by class.
std::u16string DeviceName(ClassKind Kind, ULONG N) {
  switch (Kind) {
    case ClassKind::CdRom: return u"\\Device\\CdRom" + Number(N);
    case ClassKind::Disk: return u"\\Device\\Harddisk" + Number(N) + u"\\DR" + Number(N);
    case ClassKind::Tape: return u"\\Device\\Tape" + Number(N);
  }
  return u"";
}

std::vector<std::pair<std::u16string, std::u16string>> LinksOf(const ClassData* D) {
  std::u16string self = DeviceName(D->Kind, D->Number);
  std::vector<std::pair<std::u16string, std::u16string>> links;
  if (D->Kind == ClassKind::Disk) links.push_back({u"\\Device\\Harddisk" + Number(D->Number) + u"\\Partition0", self});
  if (D->Kind == ClassKind::Tape) links.push_back({u"\\??\\Tape" + Number(D->Number), self});
  if (D->DriveLetter) links.push_back({std::u16string(u"\\??\\") + D->DriveLetter + u":", self});
  return links;
}

DEVICE_TYPE DeviceType(ClassKind Kind) {
  switch (Kind) {
    case ClassKind::CdRom: return FILE_DEVICE_CD_ROM;
    case ClassKind::Disk: return FILE_DEVICE_DISK;
    case ClassKind::Tape: return FILE_DEVICE_TAPE;
  }
  return FILE_DEVICE_UNKNOWN;
}

ClassKind KindOfDriver(PDRIVER_OBJECT Driver) {
  std::lock_guard<std::mutex> g(driversLock);
  for (auto& [kind, d] : drivers)
    if (d == Driver) return kind;
  return ClassKind::CdRom;
}

// Creates the class device with the lowest free number and attaches it to the top of the stack.
NTSTATUS ClassAddDevice(PDRIVER_OBJECT Driver, PDEVICE_OBJECT Pdo) {
  auto* data = new (std::nothrow) ClassData;
  if (!data) return STATUS_INSUFFICIENT_RESOURCES;
  data->Kind = KindOfDriver(Driver);
  data->Removable = data->Kind != ClassKind::Disk || (Pdo->Characteristics & FILE_REMOVABLE_MEDIA);
  PDEVICE_OBJECT dev = nullptr;
  NTSTATUS s = STATUS_OBJECT_NAME_COLLISION;
  ULONG n = 0;
  for (; n < 1000 && s == STATUS_OBJECT_NAME_COLLISION; ++n) {
    std::u16string name = DeviceName(data->Kind, n);
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, name.c_str());
    s = IoCreateDevice(Driver, sizeof(ClassExtension), &us, DeviceType(data->Kind),
                       data->Removable ? FILE_REMOVABLE_MEDIA : 0, FALSE, &dev);
  }
  if (!NT_SUCCESS(s)) {
    delete data;
    return s;
  }
  data->Self = dev;
  data->Number = n - 1;
  data->GesnSupported = data->Kind == ClassKind::CdRom;
  KeInitializeMutex(&data->Serial, 0);
  KeInitializeEvent(&data->StopPolling, NotificationEvent, FALSE);
  auto* ext = static_cast<ClassExtension*>(dev->DeviceExtension);
  ext->Tag = kClassTag;
  ext->Data = data;
  data->Lower = IoAttachDeviceToDeviceStack(dev, Pdo);
  if (!data->Lower) {
    ext->Tag = 0;
    IoDeleteDevice(dev);
    delete data;
    return STATUS_NO_SUCH_DEVICE;
  }
  data->SrbTarget = data->Lower;
  data->Pdo = Pdo;
  dev->Flags |= DO_DIRECT_IO;
  dev->AlignmentRequirement = data->Lower->AlignmentRequirement;
  dev->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the current request down and waits for it, keeping it for this layer to complete.
NTSTATUS ForwardAndWait(ClassData* D, PIRP Irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(D->Lower, Irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return Irp->IoStatus.Status;
}

// A started CD-ROM drive announces its device interface, so that drivers waiting for CD-ROM
// drives hear of it; the interface goes with the drive's names.
NTSTATUS EnableInterface(ClassData* D) {
  if (D->Kind != ClassKind::CdRom) return STATUS_SUCCESS;
  if (!D->Interface.Buffer) {
    NTSTATUS s = IoRegisterDeviceInterface(D->Pdo, &GUID_DEVINTERFACE_CDROM, nullptr, &D->Interface);
    if (!NT_SUCCESS(s)) return s;
  }
  return IoSetDeviceInterfaceState(&D->Interface, TRUE);
}

void DisableInterface(ClassData* D) {
  if (!D->Interface.Buffer) return;
  IoSetDeviceInterfaceState(&D->Interface, FALSE);
  RtlFreeUnicodeString(&D->Interface);
}

void DeleteLinks(ClassData* D) {
  DisableInterface(D);
  for (const std::u16string& link : D->Links) {
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, link.c_str());
    IoDeleteSymbolicLink(&us);
  }
  D->Links.clear();
}

NTSTATUS StartDevice(ClassData* D, PIRP Irp) {
  NTSTATUS s = ForwardAndWait(D, Irp);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  // The claim names the device to send SRBs to; filters that want them name themselves.
  PVOID named = nullptr;
  s = SendSrbFunction(D->Lower, SRB_FUNCTION_CLAIM_DEVICE, &named);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  D->Claimed = true;
  if (named) D->SrbTarget = static_cast<PDEVICE_OBJECT>(named);

  STORAGE_PROPERTY_QUERY q = {StorageAdapterProperty, PropertyStandardQuery, {0}};
  STORAGE_ADAPTER_DESCRIPTOR a = {};
  s = SendControl(D->Lower, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &a, sizeof(a), nullptr);
  ULONG max = NT_SUCCESS(s) ? a.MaximumTransferLength : 0;
  // Whole 2048-byte blocks, which are whole blocks of every size the classes use; an adapter
  // that says nothing gets the smallest useful transfer.
  max -= max % kCdRomBlockSize;
  if (max == 0) max = kCdRomBlockSize;
  if (max > 0xFFFF * kCdRomBlockSize) max = 0xFFFF * kCdRomBlockSize;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    D->MaximumTransferLength = max;
  }
  for (const auto& [link, target] : LinksOf(D)) {
    UNICODE_STRING l, t;
    RtlInitUnicodeString(&l, link.c_str());
    RtlInitUnicodeString(&t, target.c_str());
    s = IoCreateSymbolicLink(&l, &t);
    if (!NT_SUCCESS(s)) {
      DeleteLinks(D);
      return CompleteIrp(Irp, s);
    }
    D->Links.push_back(link);
  }
  s = EnableInterface(D);
  if (!NT_SUCCESS(s)) DeleteLinks(D);
  return CompleteIrp(Irp, s);
}

// The device has left: its names go at once and requests are refused; the stack stays until
// IRP_MN_REMOVE_DEVICE.
NTSTATUS SurpriseRemoval(ClassData* D, PIRP Irp) {
  StopPolling(D);
  DeleteLinks(D);
  {
    std::lock_guard<std::mutex> g(D->Lock);
    D->Gone = true;
  }
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(D->Lower, Irp);
}

// Waits until no request holds the data, marked going by the removal; false when one still does.
bool DrainHolds(ClassData* D) {
  std::unique_lock<std::mutex> g(holdLock);
  bool drained = holdReleased.wait_for(g, kRemoveWait, [D] { return D->Holds == 0; });
  static_cast<ClassExtension*>(D->Self->DeviceExtension)->Tag = 0;
  return drained;
}

NTSTATUS RemoveDevice(ClassData* D, PIRP Irp) {
  StopPolling(D);
  const bool drained = DrainHolds(D);
  {
    std::lock_guard<std::mutex> g(D->Lock);
    D->PreventCounts.clear();
    D->ExclusiveOwner = nullptr;
    D->Gone = true;
  }
  if (D->Claimed) {
    SendSrbFunction(D->SrbTarget, SRB_FUNCTION_RELEASE_DEVICE);
    D->Claimed = false;
  }
  DeleteLinks(D);
  PDEVICE_OBJECT lower = D->Lower, self = D->Self;
  IoSkipCurrentIrpStackLocation(Irp);
  NTSTATUS s = IoCallDriver(lower, Irp);
  IoDetachDevice(lower);
  if (drained)
    delete D;
  else
    std::fprintf(stderr, "storage: a request on a removed drive did not end; its data stays in memory\n");
  IoDeleteDevice(self);
  return s;
}

// The data of a class device whatever its kind, for the requests every class serves alike.
ClassData* AnyClass(PDEVICE_OBJECT Device) {
  auto* ext = Device ? static_cast<ClassExtension*>(Device->DeviceExtension) : nullptr;
  return ext && ext->Tag == kClassTag ? ext->Data : nullptr;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT Device, PIRP Irp) {
  const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
  if (minor == IRP_MN_REMOVE_DEVICE) {
    // Removal waits for the holds, so it takes none itself.
    ClassData* d = nullptr;
    {
      std::lock_guard<std::mutex> g(holdLock);
      d = AnyClass(Device);
      if (d && d->Removing) d = nullptr;
      if (d) d->Removing = true;
    }
    if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
    return RemoveDevice(d, Irp);
  }
  ClassHold hold(Device);
  ClassData* d = hold.Data();
  if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (minor) {
    case IRP_MN_START_DEVICE:
      return StartDevice(d, Irp);
    case IRP_MN_SURPRISE_REMOVAL:
      return SurpriseRemoval(d, Irp);
    default:
      IoSkipCurrentIrpStackLocation(Irp);
      return IoCallDriver(d->Lower, Irp);
  }
}

PDRIVER_DISPATCH pendingDispatch = nullptr;  // handed to the driver's initialisation

NTSTATUS InitClassDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = pendingDispatch;
  Driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  Driver->DriverExtension->AddDevice = ClassAddDevice;
  return STATUS_SUCCESS;
}

// Takes the filters attached above the target away again after a failed build.
void UnwindFilters(PDEVICE_OBJECT TargetDevice) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(TargetDevice);
  if (top != TargetDevice) SendPnp(TargetDevice, IRP_MN_REMOVE_DEVICE);
}

}  // namespace

ClassHold::ClassHold(PDEVICE_OBJECT Device, ClassKind Kind) { Take(Device, &Kind); }

ClassHold::ClassHold(PDEVICE_OBJECT Device) { Take(Device, nullptr); }

void ClassHold::Take(PDEVICE_OBJECT Device, const ClassKind* Kind) {
  std::lock_guard<std::mutex> g(holdLock);
  ClassData* d = AnyClass(Device);
  if (!d || (Kind && d->Kind != *Kind) || d->Removing) return;
  ++d->Holds;
  data_ = d;
}

ClassHold::~ClassHold() {
  if (!data_) return;
  std::lock_guard<std::mutex> g(holdLock);
  if (--data_->Holds == 0) holdReleased.notify_all();
}

ClassData* AsClass(PDEVICE_OBJECT Device, ClassKind Kind) {
  if (!Device) return nullptr;
  auto* e = static_cast<ClassExtension*>(Device->DeviceExtension);
  return e && e->Tag == kClassTag && e->Data->Kind == Kind ? e->Data : nullptr;
}

bool DeviceGone(ClassData* D) {
  std::lock_guard<std::mutex> g(D->Lock);
  return D->Gone;
}

NTSTATUS ClassDriver(const ClassDriverInfo& Info, PDRIVER_OBJECT* Driver) {
  std::lock_guard<std::mutex> g(driversLock);
  auto it = drivers.find(Info.Kind);
  if (it != drivers.end()) {
    *Driver = it->second;
    return STATUS_SUCCESS;
  }
  UNICODE_STRING us;
  RtlInitUnicodeString(&us, Info.DriverName);
  pendingDispatch = Info.Dispatch;
  NTSTATUS s = IoCreateDriver(&us, InitClassDriver);
  if (!NT_SUCCESS(s)) return s;
  std::u16string name = Info.DriverName;
  *Driver = drivers[Info.Kind] = NtFindDriver(name.substr(name.rfind(u'\\') + 1).c_str());
  return *Driver ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS SendPnp(PDEVICE_OBJECT Device, UCHAR Minor) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_PNP;
  sp->MinorFunction = Minor;
  NTSTATUS s = NtCallDriverAndWait(top, irp, nullptr);
  ObDereferenceObject(top);
  return s;
}

NTSTATUS AddClassDrive(const ClassDriverInfo& Info, PDEVICE_OBJECT TargetDevice,
                       const std::vector<PDRIVER_OBJECT>& LowerFilters, WCHAR Letter, ULONG PollIntervalMs,
                       PDEVICE_OBJECT* ClassDevice) {
  if (!TargetDevice) return STATUS_INVALID_PARAMETER;
  if (Letter >= u'a' && Letter <= u'z') Letter = static_cast<WCHAR>(Letter - u'a' + u'A');
  if (Letter && (Letter < u'D' || Letter > u'Z')) return STATUS_INVALID_PARAMETER;
  PDRIVER_OBJECT driver;
  NTSTATUS s = ClassDriver(Info, &driver);
  if (!NT_SUCCESS(s)) return s;

  for (PDRIVER_OBJECT filter : LowerFilters) {
    if (!filter || !filter->DriverExtension->AddDevice) continue;
    s = filter->DriverExtension->AddDevice(filter, TargetDevice);
    if (!NT_SUCCESS(s)) {
      UnwindFilters(TargetDevice);
      return s;
    }
  }
  s = driver->DriverExtension->AddDevice(driver, TargetDevice);
  if (!NT_SUCCESS(s)) {
    UnwindFilters(TargetDevice);
    return s;
  }
  PDEVICE_OBJECT dev = IoGetAttachedDevice(TargetDevice);
  ClassData* d = AsClass(dev, Info.Kind);
  d->DriveLetter = Letter;
  d->PollIntervalMs = PollIntervalMs;
  s = SendPnp(dev, IRP_MN_START_DEVICE);
  if (NT_SUCCESS(s)) s = StartPolling(d);
  if (!NT_SUCCESS(s)) {
    SendPnp(dev, IRP_MN_REMOVE_DEVICE);
    return s;
  }
  if (ClassDevice) *ClassDevice = dev;
  return STATUS_SUCCESS;
}

NTSTATUS ClassDriveLeft(PDEVICE_OBJECT ClassDevice) {
  auto* e = ClassDevice ? static_cast<ClassExtension*>(ClassDevice->DeviceExtension) : nullptr;
  if (!e || e->Tag != kClassTag) return STATUS_INVALID_PARAMETER;
  SendPnp(ClassDevice, IRP_MN_SURPRISE_REMOVAL);
  // Those holding the device open hear that it has gone and close it before the stack goes.
  NtReportTargetDeviceChange(ClassDevice, &GUID_TARGET_DEVICE_REMOVE_COMPLETE);
  return SendPnp(ClassDevice, IRP_MN_REMOVE_DEVICE);
}

std::vector<PDRIVER_OBJECT> ClassLowerFilters(const char16_t* ClassKey, std::vector<std::u16string>* Missing) {
  std::vector<PDRIVER_OBJECT> filters;
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, ClassKey);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa))) return filters;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, u"LowerFilters");
  // A value too large for the first buffer is read again with the size the registry names.
  ULONG needed = 256;
  std::string buffer;
  NTSTATUS s;
  PKEY_VALUE_PARTIAL_INFORMATION info;
  for (int tries = 0;; ++tries) {
    buffer.assign(needed, '\0');
    info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
    s = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, needed, &needed);
    if (tries == 0 && (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL) && needed <= 0x10000) continue;
    break;
  }
  ZwClose(key);
  if (!NT_SUCCESS(s) || (info->Type != REG_MULTI_SZ && info->Type != REG_SZ)) return filters;
  if (info->DataLength > buffer.size() - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) return filters;
  ULONG chars = info->DataLength / sizeof(WCHAR);
  const auto* text = reinterpret_cast<const WCHAR*>(info->Data);
  std::u16string name;
  for (ULONG i = 0; i <= chars; ++i) {
    if (i == chars || text[i] == 0) {
      if (!name.empty()) {
        if (PDRIVER_OBJECT d = NtFindDriver(name.c_str())) {
          filters.push_back(d);
        } else if (Missing) {
          Missing->push_back(name);
        }
      }
      name.clear();
    } else {
      name += text[i];
    }
  }
  return filters;
}

}  // namespace storage
