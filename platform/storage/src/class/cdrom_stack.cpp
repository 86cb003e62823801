// The CD-ROM class driver object and the life of a drive's stack: AddDevice, start, the drive
// letter, removal, and the lower filters the class key names.
#include <new>
#include <string>

#include <nt/loader.h>
#include <nt/registry.h>
#include <nt/rtl.h>
#include <nt/zw.h>

#include "cdrom_internal.h"

namespace storage {

NTSTATUS CdRomDispatch(PDEVICE_OBJECT Device, PIRP Irp);

namespace {

// Set by InitClassDriver while the driver object is created and handed out by ClassDriver.
PDRIVER_OBJECT classDriver = nullptr;

// Decimal digits are plain ASCII, so widening them one by one gives correct UTF-16.
std::u16string Number(ULONG N) {
  std::string s = std::to_string(N);
  return std::u16string(s.begin(), s.end());
}

std::u16string LinkName(WCHAR Letter) { return std::u16string(u"\\??\\") + Letter + u":"; }

// Creates "\Device\CdRomN" with the lowest free N and attaches it to the top of the stack.
NTSTATUS CdRomAddDevice(PDRIVER_OBJECT Driver, PDEVICE_OBJECT Pdo) {
  auto* data = new (std::nothrow) CdRomData;
  if (!data) return STATUS_INSUFFICIENT_RESOURCES;
  PDEVICE_OBJECT dev = nullptr;
  NTSTATUS s = STATUS_OBJECT_NAME_COLLISION;
  ULONG n = 0;
  // A name collision moves on to the next number; any other status ends the loop. The increment
  // also runs after the successful try, hence n - 1 below: with CdRom0 and CdRom1 taken, n ends at
  // 3 and Number is 2. If all 1000 names are taken, the collision status is returned.
  for (; n < 1000 && s == STATUS_OBJECT_NAME_COLLISION; ++n) {
    std::u16string name = u"\\Device\\CdRom" + Number(n);
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, name.c_str());
    s = IoCreateDevice(Driver, sizeof(CdRomExtension), &us, FILE_DEVICE_CD_ROM,
                       FILE_REMOVABLE_MEDIA, FALSE, &dev);
  }
  if (!NT_SUCCESS(s)) {
    delete data;
    return s;
  }
  data->Self = dev;
  data->Number = n - 1;
  KeInitializeMutex(&data->Serial, 0);
  KeInitializeEvent(&data->StopPolling, NotificationEvent, FALSE);
  auto* ext = static_cast<CdRomExtension*>(dev->DeviceExtension);
  // The tag is what AsCdRom checks, so from here on the device is recognised as a class device.
  ext->Tag = kCdRomTag;
  ext->Data = data;
  data->Lower = IoAttachDeviceToDeviceStack(dev, Pdo);
  if (!data->Lower) {
    ext->Tag = 0;
    IoDeleteDevice(dev);
    delete data;
    return STATUS_NO_SUCH_DEVICE;
  }
  // The default until the claim in StartDevice names another device.
  data->SrbTarget = data->Lower;
  dev->Flags |= DO_DIRECT_IO;
  dev->AlignmentRequirement = data->Lower->AlignmentRequirement;
  // Devices made outside a driver's entry routine must clear this flag themselves, and nothing can
  // attach above the device until it is clear. It comes last, once the extension and Lower are
  // filled in.
  dev->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion here, so the request stays valid
// for the waiting ForwardAndWait, which still has to read its status and complete it.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the current request down and waits for it, keeping it for this layer to complete.
NTSTATUS ForwardAndWait(CdRomData* D, PIRP Irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Copied rather than skipped, because the completion routine is kept in the next stack location.
  // The event lives on this stack, so the function must not return before the request has come
  // back.
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(D->Lower, Irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return Irp->IoStatus.Status;
}

NTSTATUS StartDevice(CdRomData* D, PIRP Irp) {
  // A start is handled from the bottom up: the devices below must be running before they can
  // answer the claim and the adapter query.
  NTSTATUS s = ForwardAndWait(D, Irp);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  // The claim names the device to send SRBs to; filters that want them name themselves.
  PVOID named = nullptr;
  s = SendSrbFunction(D->Lower, SRB_FUNCTION_CLAIM_DEVICE, &named);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  // Tells RemoveDevice that there is a claim to release; if the start fails before this point, no
  // release is sent.
  D->Claimed = true;
  if (named) D->SrbTarget = static_cast<PDEVICE_OBJECT>(named);

  STORAGE_PROPERTY_QUERY q = {StorageAdapterProperty, PropertyStandardQuery, {0}};
  STORAGE_ADAPTER_DESCRIPTOR a = {};
  s = SendControl(D->Lower, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &a, sizeof(a), nullptr);
  // A failed query does not fail the start; the limit then falls back to one block below. An
  // adapter limit of 70000 becomes 69632, which is 34 blocks.
  ULONG max = NT_SUCCESS(s) ? a.MaximumTransferLength : 0;
  // Whole blocks only; an adapter that says nothing gets the smallest useful transfer.
  max -= max % kCdRomBlockSize;
  if (max == 0) max = kCdRomBlockSize;
  // READ(10) and WRITE(10) have a 16-bit block count, so a larger chunk could not be expressed in
  // one command.
  if (max > 0xFFFF * kCdRomBlockSize) max = 0xFFFF * kCdRomBlockSize;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    D->State.MaximumTransferLength = max;
  }
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

NTSTATUS RemoveDevice(CdRomData* D, PIRP Irp) {
  // Polling uses the class data and sends commands to the drive, so it has to end before either is
  // taken down.
  StopPolling(D);
  {
    std::lock_guard<std::mutex> g(D->Lock);
    D->PreventCounts.clear();
    D->ExclusiveOwner = nullptr;
  }
  if (D->Claimed) {
    // Released where the claim pointed, and before the remove request goes down, while the devices
    // below can still take commands.
    SendSrbFunction(D->SrbTarget, SRB_FUNCTION_RELEASE_DEVICE);
    D->Claimed = false;
  }
  if (D->Options.DriveLetter) {
    std::u16string link = LinkName(D->Options.DriveLetter);
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, link.c_str());
    IoDeleteSymbolicLink(&us);
    D->Options.DriveLetter = 0;
  }
  // Copied out because D is deleted before the last use of the class device.
  PDEVICE_OBJECT lower = D->Lower, self = D->Self;
  IoSkipCurrentIrpStackLocation(Irp);
  // The lower devices handle the removal first, and only then does this one detach and free
  // itself. The request may be gone after this call, so just the returned status is used.
  NTSTATUS s = IoCallDriver(lower, Irp);
  IoDetachDevice(lower);
  // With the tag cleared AsCdRom returns null, so a later lookup does not reach the freed data.
  static_cast<CdRomExtension*>(self->DeviceExtension)->Tag = 0;
  delete D;
  IoDeleteDevice(self);
  return s;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT Device, PIRP Irp) {
  CdRomData* d = AsCdRom(Device);
  if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (IoGetCurrentIrpStackLocation(Irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return StartDevice(d, Irp);
    case IRP_MN_REMOVE_DEVICE:
      return RemoveDevice(d, Irp);
    default:
      IoSkipCurrentIrpStackLocation(Irp);
      return IoCallDriver(d->Lower, Irp);
  }
}

NTSTATUS InitClassDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = CdRomDispatch;
  // Must follow the loop, which has just put CdRomDispatch into every entry, this one included.
  Driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  Driver->DriverExtension->AddDevice = CdRomAddDevice;
  classDriver = Driver;
  return STATUS_SUCCESS;
}

NTSTATUS ClassDriver(PDRIVER_OBJECT* Driver) {
  // The initialiser runs once, on the first call, and its status is kept. Later calls return the
  // same driver and status, so a failed creation is not tried again.
  static NTSTATUS status = [] {
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, u"\\Driver\\Cdrom");
    return IoCreateDriver(&us, InitClassDriver);
  }();
  *Driver = classDriver;
  return status;
}

// Sends a PnP request to the top of the stack Device belongs to and waits.
NTSTATUS SendPnp(PDEVICE_OBJECT Device, UCHAR Minor) {
  // The reference keeps the top device alive until the request has come back. Starting at the top
  // lets every filter see the request, wherever in the stack Device sits.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // PnP requests start out as not supported, so that one no driver handles comes back with that
  // status.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_PNP;
  sp->MinorFunction = Minor;
  NTSTATUS s = NtCallDriverAndWait(top, irp, nullptr);
  ObDereferenceObject(top);
  return s;
}

// Takes the filters attached above the target away again after a failed build.
void UnwindFilters(PDEVICE_OBJECT TargetDevice) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(TargetDevice);
  // With nothing attached, the top is the target itself, and the remove request would go to the
  // very device the caller wants to keep.
  if (top != TargetDevice) SendPnp(TargetDevice, IRP_MN_REMOVE_DEVICE);
}

}  // namespace

std::vector<PDRIVER_OBJECT> CdRomLowerFilters(std::vector<std::u16string>* Missing) {
  std::vector<PDRIVER_OBJECT> filters;
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, kCdRomClassKey);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key;
  // A missing key or value, or one of the wrong type, means no filters rather than an error.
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
    // One retry at most, and none above 64 KB; if the value grows again between the two reads, the
    // failure status ends in an empty list.
    if (tries == 0 && (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL) && needed <= 0x10000)
      continue;
    break;
  }
  ZwClose(key);
  if (!NT_SUCCESS(s) || (info->Type != REG_MULTI_SZ && info->Type != REG_SZ)) return filters;
  // The length the registry reports must lie within the buffer before the text is walked.
  if (info->DataLength > buffer.size() - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) return filters;
  ULONG chars = info->DataLength / sizeof(WCHAR);
  const auto* text = reinterpret_cast<const WCHAR*>(info->Data);
  std::u16string name;
  // Runs one step past the last character so that text without a final zero still yields its last
  // name. Empty pieces are skipped, so "a", 0, "b", 0, 0 gives a and b.
  for (ULONG i = 0; i <= chars; ++i) {
    if (i == chars || text[i] == 0) {
      if (!name.empty()) {
        // The order of the value is kept, as it is the order in which the filters are attached.
        // Names without a loaded driver are left out and reported if the caller asked.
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

NTSTATUS CdRomAddDrive(PDEVICE_OBJECT TargetDevice, const std::vector<PDRIVER_OBJECT>& LowerFilters,
                       const CdRomOptions& Options, PDEVICE_OBJECT* ClassDevice) {
  if (!TargetDevice) return STATUS_INVALID_PARAMETER;
  WCHAR letter = Options.DriveLetter;
  if (letter >= u'a' && letter <= u'z') letter = static_cast<WCHAR>(letter - u'a' + u'A');
  // Zero means no drive letter. Others are folded to upper case first, so e becomes E, while A to
  // C are refused.
  if (letter && (letter < u'D' || letter > u'Z')) return STATUS_INVALID_PARAMETER;
  PDRIVER_OBJECT driver;
  NTSTATUS s = ClassDriver(&driver);
  if (!NT_SUCCESS(s)) return s;

  // Each filter attaches on top of the one before, so the first in the list ends up nearest the
  // target. Null entries and drivers without AddDevice are passed over.
  for (PDRIVER_OBJECT filter : LowerFilters) {
    if (!filter || !filter->DriverExtension->AddDevice) continue;
    s = filter->DriverExtension->AddDevice(filter, TargetDevice);
    if (!NT_SUCCESS(s)) {
      UnwindFilters(TargetDevice);
      return s;
    }
  }
  s = CdRomAddDevice(driver, TargetDevice);
  if (!NT_SUCCESS(s)) {
    UnwindFilters(TargetDevice);
    return s;
  }
  // The class device was attached last, so it is the top of the stack.
  PDEVICE_OBJECT dev = IoGetAttachedDevice(TargetDevice);
  CdRomData* d = AsCdRom(dev);
  d->Options = Options;
  d->Options.DriveLetter = 0;  // set once the link exists, so that removal deletes only ours

  s = SendPnp(dev, IRP_MN_START_DEVICE);
  // The link is made only after a successful start, so the letter never leads to a drive that
  // failed to start.
  if (NT_SUCCESS(s) && letter) {
    std::u16string link = LinkName(letter);
    std::u16string target = u"\\Device\\CdRom" + Number(d->Number);
    UNICODE_STRING l, t;
    RtlInitUnicodeString(&l, link.c_str());
    RtlInitUnicodeString(&t, target.c_str());
    s = IoCreateSymbolicLink(&l, &t);
    if (NT_SUCCESS(s)) d->Options.DriveLetter = letter;
  }
  if (NT_SUCCESS(s)) s = StartPolling(d);
  if (!NT_SUCCESS(s)) {
    // From here the class device can undo its own work: RemoveDevice stops polling, releases the
    // claim, deletes the link and frees the data. Neither d nor dev may be used afterwards.
    SendPnp(dev, IRP_MN_REMOVE_DEVICE);
    return s;
  }
  if (ClassDevice) *ClassDevice = dev;
  return STATUS_SUCCESS;
}

NTSTATUS CdRomRemoveDrive(PDEVICE_OBJECT ClassDevice) {
  // Checked by the tag, so a null pointer or another driver's device is refused before any request
  // is sent.
  if (!AsCdRom(ClassDevice)) return STATUS_INVALID_PARAMETER;
  return SendPnp(ClassDevice, IRP_MN_REMOVE_DEVICE);
}

bool CdRomQueryState(PDEVICE_OBJECT ClassDevice, CdRomState* State) {
  CdRomData* d = AsCdRom(ClassDevice);
  if (!d || !State) return false;
  std::lock_guard<std::mutex> g(d->Lock);
  *State = d->State;
  // Derived from the owner on each query, so that it agrees with the lock at the moment of the
  // copy.
  State->ExclusivelyLocked = d->ExclusiveOwner != nullptr;
  return true;
}

}  // namespace storage
