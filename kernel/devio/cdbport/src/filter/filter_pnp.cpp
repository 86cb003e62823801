// PnP requests of a filter device: start, removal, and the paging-path notifications.
#include "filter/filter_device.h"

namespace {

NTSTATUS Complete(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS PassDown(CdbFilterDevice* F, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(F->LowerDevice, Irp);
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for it; the caller completes it.
NTSTATUS PassDownAndWait(CdbFilterDevice* F, PIRP Irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, SignalDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(F->LowerDevice, Irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return Irp->IoStatus.Status;
}

VOID TakeOverLowerFlags(PDEVICE_OBJECT Device, CdbFilterDevice* F) {
  Device->Flags |= F->LowerDevice->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_POWER_INRUSH);
  Device->Characteristics |= F->LowerDevice->Characteristics;
}

// A paging file arriving on or leaving the device: the filter must stay non-pageable for power
// requests while any paging path goes through it.
NTSTATUS PagingNotification(PDEVICE_OBJECT Device, CdbFilterDevice* F, PIRP Irp) {
  const BOOLEAN inPath = IoGetCurrentIrpStackLocation(Irp)->Parameters.UsageNotification.InPath;
  KeWaitForSingleObject(&F->PagingPathEvent, Executive, KernelMode, FALSE, nullptr);
  KeClearEvent(&F->PagingPathEvent);
  BOOLEAN setPagable = FALSE;
  if (!inPath && F->PagingPathCount == 1) {
    Device->Flags |= DO_POWER_PAGABLE;
    setPagable = TRUE;
  }
  NTSTATUS s = PassDownAndWait(F, Irp);
  if (NT_SUCCESS(s)) {
    if (inPath) {
      if (++F->PagingPathCount == 1) Device->Flags &= ~DO_POWER_PAGABLE;
    } else if (F->PagingPathCount > 0) {
      --F->PagingPathCount;
    }
  } else if (setPagable) {
    Device->Flags &= ~DO_POWER_PAGABLE;
  }
  KeSetEvent(&F->PagingPathEvent, 0, FALSE);
  return Complete(Irp, s);
}

}  // namespace

CdbFilterDevice* CdbAsFilterDevice(PDEVICE_OBJECT Device) {
  return Device ? static_cast<CdbFilterDevice*>(Device->DeviceExtension) : nullptr;
}

NTSTATUS CdbFilterPnp(PDEVICE_OBJECT Device, PIRP Irp) {
  CdbFilterDevice* f = CdbAsFilterDevice(Device);
  if (f == nullptr) return Complete(Irp, STATUS_UNSUCCESSFUL);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      NTSTATUS s = PassDownAndWait(f, Irp);
      if (NT_SUCCESS(s)) TakeOverLowerFlags(Device, f);
      return Complete(Irp, s);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
      if (CdbOwnedFilterDevice() == Device) return Complete(Irp, STATUS_UNSUCCESSFUL);
      return PassDown(f, Irp);
    case IRP_MN_REMOVE_DEVICE: {
      // Out of the table first, so that no new SRB of the engine goes to the device; an SRB
      // already out holds its own reference on the lower device.
      CdbFilterTableRemove(Device);
      PDEVICE_OBJECT lower = f->LowerDevice;
      NTSTATUS s = PassDown(f, Irp);
      IoDetachDevice(lower);
      IoDeleteDevice(Device);
      return s;
    }
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
      if (sp->Parameters.UsageNotification.Type == DeviceUsageTypePaging) return PagingNotification(Device, f, Irp);
      return PassDown(f, Irp);
    default:
      return PassDown(f, Irp);
  }
}

VOID CdbDeleteFilterDevices() {
  while (PDEVICE_OBJECT device = CdbFilterTableTakeLast()) {
    CdbFilterDevice* f = CdbAsFilterDevice(device);
    if (f && f->LowerDevice) IoDetachDevice(f->LowerDevice);
    IoDeleteDevice(device);
  }
}
