// The emulated port's driver, its adapter and target devices, and their dispatch.
#include <new>
#include <string>

#include <nt/rtl.h>

#include "port_internal.h"

namespace storage {
namespace {

// Runs the device objects of emulated SCSI ports: one adapter for a port and one target device for
// each occupied path, target and LUN. The driver object's dispatch routines tell the two kinds
// apart by the tag in the extension. An adapter finds the target for an SRB in the port's table, a
// target device stands for itself, and both routes end in ExecuteSrb. The table changes under
// TableLock, while a target's own mutex guards its device model. A port must be created before
// targets are added, and destroying it removes those that remain.
PDRIVER_OBJECT portDriver = nullptr;

// The IRP may be freed as soon as it is completed, so the result comes from the parameter and is
// not read back from the IRP.
NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS DispatchScsi(PDEVICE_OBJECT Device, PIRP Irp) {
  PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(Irp)->Parameters.Scsi.Srb;
  if (!srb) return Complete(Irp, STATUS_INVALID_PARAMETER);
  NTSTATUS s;
  if (TargetExtension* t = AsTarget(Device)) {
    // A target device answers for its own address whatever the SRB says.
    srb->PathId = t->PathId;
    srb->TargetId = t->TargetId;
    srb->Lun = t->Lun;
    s = ExecuteSrb(t, srb);
  } else if (AdapterExtension* a = AsAdapter(Device)) {
    // The reference keeps the target's extension alive while the command runs, even if
    // RemoveTarget deletes the device meanwhile. An address that is out of range or empty gives
    // null, which ExecuteSrb turns into a selection timeout.
    PDEVICE_OBJECT target = a->Port->ReferenceTarget(srb->PathId, srb->TargetId, srb->Lun);
    s = ExecuteSrb(target ? AsTarget(target) : nullptr, srb);
    if (target) ObDereferenceObject(target);
  } else {
    return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  // ExecuteScsi has replaced the requested length with the length moved: a 4096-byte read that
  // delivered 2048 completes with 2048. Other functions carry no data and report 0.
  ULONG_PTR moved = srb->Function == SRB_FUNCTION_EXECUTE_SCSI ? srb->DataTransferLength : 0;
  return Complete(Irp, s, moved);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT Device, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  TargetExtension* t = AsTarget(Device);
  AdapterExtension* a = AsAdapter(Device);
  if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
    if (t) {
      // The settings come from the copies in the target's extension, so a target device that
      // outlives its port does not need the port's Impl.
      PortConfig c;
      c.PortNumber = t->PortNumber;
      c.MaximumTransferLength = t->MaximumTransferLength;
      c.BusType = t->BusType;
      return QueryProperty(c, t, Irp);
    }
    if (a) return QueryProperty(a->Port->Config, nullptr, Irp);
  }
  // Only the property query is answered by an adapter; everything below needs a target's address
  // or device.
  if (!t) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (code) {
    case IOCTL_SCSI_GET_ADDRESS: {
      if (sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof(SCSI_ADDRESS))
        return Complete(Irp, STATUS_BUFFER_TOO_SMALL);
      auto* addr = static_cast<PSCSI_ADDRESS>(Irp->AssociatedIrp.SystemBuffer);
      addr->Length = sizeof(SCSI_ADDRESS);
      addr->PortNumber = t->PortNumber;
      addr->PathId = t->PathId;
      addr->TargetId = t->TargetId;
      addr->Lun = t->Lun;
      return Complete(Irp, STATUS_SUCCESS, sizeof(SCSI_ADDRESS));
    }
    case IOCTL_SCSI_PASS_THROUGH:
      return PassThrough(t, Irp, false);
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
      return PassThrough(t, Irp, true);
    default:
      return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Target devices are the children of the bus: the stack above starts and removes them, the
// port alone deletes them.
NTSTATUS DispatchPnp(PDEVICE_OBJECT Device, PIRP Irp) {
  if (!AsTarget(Device)) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (IoGetCurrentIrpStackLocation(Irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      return Complete(Irp, STATUS_SUCCESS);
    default: {
      // Other minor functions keep the status the IRP arrived with. It is read first because
      // completion may free the IRP.
      NTSTATUS s = Irp->IoStatus.Status;
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      return s;
    }
  }
}

NTSTATUS DispatchSucceed(PDEVICE_OBJECT, PIRP Irp) { return Complete(Irp, STATUS_SUCCESS); }

// IoCreateDriver calls this back; the saved pointer is the driver that CreateNamedDevice later
// attaches its devices to.
NTSTATUS InitPortDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  Driver->MajorFunction[IRP_MJ_CREATE] = DispatchSucceed;
  Driver->MajorFunction[IRP_MJ_CLOSE] = DispatchSucceed;
  Driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchSucceed;
  Driver->MajorFunction[IRP_MJ_POWER] = DispatchSucceed;
  Driver->MajorFunction[IRP_MJ_SCSI] = DispatchScsi;
  Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  Driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  portDriver = Driver;
  return STATUS_SUCCESS;
}

// The static initialiser runs once, even with several threads calling, and its result is kept: a
// failed creation is not tried again. portDriver is read only afterwards, when the callback has
// had its chance to set it.
NTSTATUS PortDriver(PDRIVER_OBJECT* Driver) {
  static NTSTATUS status = [] {
    std::u16string name = u"\\Driver\\EmulatedPort";
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, name.c_str());
    return IoCreateDriver(&us, InitPortDriver);
  }();
  *Driver = portDriver;
  return status;
}

// DO_DEVICE_INITIALIZING is cleared by hand because the I/O manager does that only for devices
// made while a driver initialises, and opens fail while it is set.
NTSTATUS CreateNamedDevice(const std::u16string& Name, ULONG ExtensionSize, DEVICE_TYPE Type,
                           PDEVICE_OBJECT* Device) {
  PDRIVER_OBJECT driver;
  NTSTATUS s = PortDriver(&driver);
  if (!NT_SUCCESS(s)) return s;
  UNICODE_STRING us;
  RtlInitUnicodeString(&us, Name.c_str());
  s = IoCreateDevice(driver, ExtensionSize, &us, Type, 0, FALSE, Device);
  if (!NT_SUCCESS(s)) return s;
  (*Device)->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Decimal digits are ASCII, so widening them one by one gives valid UTF-16.
std::u16string Number(ULONG N) {
  std::string s = std::to_string(N);
  return std::u16string(s.begin(), s.end());
}

// These are the bounds of the Targets array; each public call checks them before indexing it.
bool ValidAddress(UCHAR PathId, UCHAR TargetId, UCHAR Lun) {
  return PathId < kMaxPaths && TargetId < kMaxTargets && Lun < kMaxLuns;
}

}  // namespace

// The reference is taken while TableLock is held. Otherwise RemoveTarget could clear the entry and
// delete the device between the lookup and the reference.
PDEVICE_OBJECT ScsiPort::Impl::ReferenceTarget(UCHAR PathId, UCHAR TargetId, UCHAR Lun) const {
  if (!ValidAddress(PathId, TargetId, Lun)) return nullptr;
  std::lock_guard<std::mutex> g(TableLock);
  PDEVICE_OBJECT d = Targets[PathId][TargetId][Lun];
  if (d) ObReferenceObject(d);
  return d;
}

ScsiPort::ScsiPort(Impl* I) : I_(I) {}

// The Impl belongs to the new ScsiPort once this succeeds; if the adapter device cannot be
// created, it is freed here and Port stays untouched.
NTSTATUS ScsiPort::Create(const PortConfig& Config, std::unique_ptr<ScsiPort>* Port) {
  if (!Port || Config.MaximumTransferLength == 0) return STATUS_INVALID_PARAMETER;
  auto* impl = new (std::nothrow) Impl;
  if (!impl) return STATUS_INSUFFICIENT_RESOURCES;
  impl->Config = Config;
  PDEVICE_OBJECT adapter;
  NTSTATUS s = CreateNamedDevice(u"\\Device\\ScsiPort" + Number(Config.PortNumber),
                                 sizeof(AdapterExtension), FILE_DEVICE_CONTROLLER, &adapter);
  if (!NT_SUCCESS(s)) {
    delete impl;
    return s;
  }
  auto* a = static_cast<AdapterExtension*>(adapter->DeviceExtension);
  a->Tag = kAdapterTag;
  a->Port = impl;
  impl->Adapter = adapter;
  Port->reset(new ScsiPort(impl));
  return STATUS_SUCCESS;
}

// With the tag cleared, AsAdapter returns null, so a later request to an adapter that is still
// held open is refused instead of following its Port pointer. The Impl is freed last because
// RemoveTarget still uses its table and lock.
ScsiPort::~ScsiPort() {
  // The adapter goes first, so that nothing routes through the table while it empties.
  static_cast<AdapterExtension*>(I_->Adapter->DeviceExtension)->Tag = 0;
  IoDeleteDevice(I_->Adapter);
  for (UCHAR p = 0; p < kMaxPaths; ++p)
    for (UCHAR t = 0; t < kMaxTargets; ++t)
      for (UCHAR l = 0; l < kMaxLuns; ++l)
        if (I_->Targets[p][t][l]) RemoveTarget(p, t, l);
  delete I_;
}

UCHAR ScsiPort::PortNumber() const { return I_->Config.PortNumber; }
PDEVICE_OBJECT ScsiPort::AdapterDevice() const { return I_->Adapter; }
ULONG ScsiPort::MaximumTransferLength() const { return I_->Config.MaximumTransferLength; }

// Takes ownership of Device in any case: on failure the unique_ptr destroys it. The name spells
// out the address, so port 2, path 0, target 1, LUN 0 becomes \Device\ScsiPort2Path0Target1Lun0.
NTSTATUS ScsiPort::AddTarget(UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                             std::unique_ptr<ScsiDevice> Device, PDEVICE_OBJECT* TargetDevice) {
  if (!ValidAddress(PathId, TargetId, Lun) || !Device) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> g(I_->TableLock);
    if (I_->Targets[PathId][TargetId][Lun]) return STATUS_OBJECT_NAME_COLLISION;
  }
  std::u16string name = u"\\Device\\ScsiPort" + Number(I_->Config.PortNumber) + u"Path" +
                        Number(PathId) + u"Target" + Number(TargetId) + u"Lun" + Number(Lun);
  // Identity is read while the unique_ptr still holds the device; after release() below, Device is
  // null.
  DeviceIdentity id = Device->Identity();
  // The target is not a volume: a mass-storage type keeps the I/O manager from giving it a VPB.
  PDEVICE_OBJECT dev;
  NTSTATUS s = CreateNamedDevice(name, sizeof(TargetExtension), FILE_DEVICE_MASS_STORAGE, &dev);
  if (!NT_SUCCESS(s)) return s;
  auto* t = static_cast<TargetExtension*>(dev->DeviceExtension);
  t->Tag = kTargetTag;
  t->Self = dev;
  t->PortNumber = I_->Config.PortNumber;
  t->PathId = PathId;
  t->TargetId = TargetId;
  t->Lun = Lun;
  t->MaximumTransferLength = I_->Config.MaximumTransferLength;
  t->BusType = I_->Config.BusType;
  KeInitializeMutex(&t->Lock, 0);
  // Ownership moves to the extension only now that creation can no longer fail; RemoveTarget
  // deletes it.
  t->Device = Device.release();
  if (id.Removable) dev->Characteristics |= FILE_REMOVABLE_MEDIA;
  dev->Flags |= DO_DIRECT_IO | DO_BUS_ENUMERATED_DEVICE;
  {
    // The entry is set last, so a lookup through the table finds a target whose extension is fully
    // filled in.
    std::lock_guard<std::mutex> g(I_->TableLock);
    I_->Targets[PathId][TargetId][Lun] = dev;
  }
  if (TargetDevice) *TargetDevice = dev;
  return STATUS_SUCCESS;
}

// Unhooks the address first, then the device model, then the device object, so that commands stop
// arriving before anything is deleted.
NTSTATUS ScsiPort::RemoveTarget(UCHAR PathId, UCHAR TargetId, UCHAR Lun) {
  if (!ValidAddress(PathId, TargetId, Lun)) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT dev;
  {
    std::lock_guard<std::mutex> g(I_->TableLock);
    dev = I_->Targets[PathId][TargetId][Lun];
    // Clearing the entry under the same lock means a second removal of the address finds null and
    // returns STATUS_NO_SUCH_DEVICE.
    I_->Targets[PathId][TargetId][Lun] = nullptr;
  }
  if (!dev) return STATUS_NO_SUCH_DEVICE;
  auto* t = static_cast<TargetExtension*>(dev->DeviceExtension);
  // Waits for a command in progress to end. Commands that already hold a reference and get the
  // mutex later find Device null and report a selection timeout.
  KeWaitForSingleObject(&t->Lock, Executive, KernelMode, FALSE, nullptr);
  ScsiDevice* gone = t->Device;
  t->Device = nullptr;
  KeReleaseMutex(&t->Lock, FALSE);
  delete gone;
  IoDeleteDevice(dev);
  return STATUS_SUCCESS;
}

// The pointer carries no reference, unlike that of ReferenceTarget, so it must not be used after
// the target is removed.
PDEVICE_OBJECT ScsiPort::TargetDevice(UCHAR PathId, UCHAR TargetId, UCHAR Lun) const {
  if (!ValidAddress(PathId, TargetId, Lun)) return nullptr;
  std::lock_guard<std::mutex> g(I_->TableLock);
  return I_->Targets[PathId][TargetId][Lun];
}

// The target keeps ownership; RemoveTarget deletes the object, so the pointer must not be kept
// beyond that.
ScsiDevice* ScsiPort::Device(UCHAR PathId, UCHAR TargetId, UCHAR Lun) const {
  PDEVICE_OBJECT dev = TargetDevice(PathId, TargetId, Lun);
  return dev ? static_cast<TargetExtension*>(dev->DeviceExtension)->Device : nullptr;
}

}  // namespace storage
