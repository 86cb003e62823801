// Start and stop of the device manager: its device, the first scan and the hook service.
#include "api_trace.h"
#include "cdrom_arrival.h"
#include "edmcore_data.h"

namespace {

const WCHAR kDeviceName[] = u"\\Device\\edmcore";
// The DOS devices name programs open as "\\.\edmcore".
const WCHAR kLinkName[] = u"\\??\\edmcore";
constexpr DEVICE_TYPE kDeviceType = 34;

// Returns the parameter rather than Irp->IoStatus.Status, because the IRP may already be freed
// once IoCompleteRequest has run.
NTSTATUS Complete(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, 0);
  return Status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
  switch (IoGetCurrentIrpStackLocation(Irp)->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE: return Complete(Irp, STATUS_SUCCESS);
    // The IRP is completed only after the teardown, so the system's shutdown waits for it. The
    // control device and its link stay, since EdmUnload is what deletes them.
    case IRP_MJ_SHUTDOWN:
      EdmBeginStopping();
      EdmTeardown();
      return Complete(Irp, STATUS_SUCCESS);
    // EdmTraceRequest takes over the IRP, its completion included.
    case IRP_MJ_DEVICE_CONTROL: return EdmTraceRequest(Irp);
  }
  return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace

extern "C" NTSTATUS EdmDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  // Has to come first: it initialises the locks and clears g_EdmControlDevice, which
  // IoCreateDevice fills below.
  EdmResetGlobals();
  EdmLogClear();
  EdmCreateRootKey();
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, kDeviceName);
  RtlInitUnicodeString(&link, kLinkName);
  NTSTATUS s = IoCreateDevice(DriverObject, 0, &name, kDeviceType, 0, FALSE, &g_EdmControlDevice);
  if (!NT_SUCCESS(s)) return s;
  s = IoCreateSymbolicLink(&link, &name);
  // DriverUnload is not called for a driver whose entry fails, so the device is deleted here.
  if (!NT_SUCCESS(s)) {
    IoDeleteDevice(g_EdmControlDevice);
    g_EdmControlDevice = nullptr;
    return s;
  }
  DriverObject->MajorFunction[IRP_MJ_CREATE] = Dispatch;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
  DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = Dispatch;
  DriverObject->DriverUnload = EdmUnload;
  IoRegisterShutdownNotification(g_EdmControlDevice);
  InterlockedExchange(&g_EdmTraceOn, EdmReadDebugWindow());
  // The debug setting switches the API trace on before the first scan.
  if (g_EdmTraceOn) EdmTraceSwitch(TRUE);
  EdmScanDevices();
  EdmBindHookService();
  // Registered after the first scan, so no arrival callback can come in while that scan runs.
  EdmRegisterCdromArrivals();
  return STATUS_SUCCESS;
}

extern "C" VOID EdmUnload(PDRIVER_OBJECT) {
  // New work is cut off at its sources before EdmWaitForWork, so that the count of queued items
  // can run down and none is still running when the teardown starts.
  EdmBeginStopping();
  EdmUnregisterCdromArrivals();
  EdmUnbindHookService();
  EdmWaitForWork();
  EdmTeardown();
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  if (g_EdmControlDevice) {
    IoUnregisterShutdownNotification(g_EdmControlDevice);
    IoDeleteDevice(g_EdmControlDevice);
  }
  g_EdmControlDevice = nullptr;
  EdmTraceSwitch(FALSE);
  EdmFreeAll();
}
