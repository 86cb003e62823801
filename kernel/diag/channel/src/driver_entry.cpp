// Start of the diagnostics channel: publish the service table, make the own window and the
// device, and register for shutdown.
#include <zevrtl.h>

#include "channel.h"
#include "window_table.h"

namespace diag {
namespace {

// The runtime library keeps the record; it does not call the shutdown callback itself.
VOID DiagShutdown() { ReleaseOwnWindow(); }

DriverNotifyInfo notifyInfo = {nullptr, DiagShutdown, nullptr, nullptr};

ULONG_PTR TableAddress() { return reinterpret_cast<ULONG_PTR>(&ServiceTable); }

}  // namespace
}  // namespace diag

using namespace diag;

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  // One channel per system. A second start must leave the running one alone: the loader may
  // hand the same image (and so the same tables) to both starts.
  if (GetSystemProperty(DIAG_SERVICE_PROPERTY)) return STATUS_INSUFFICIENT_RESOURCES;
  ChannelInitialize();
  if (!CreateOwnWindow()) return STATUS_INSUFFICIENT_RESOURCES;
  // Published only once the own window exists, and withdrawn on no path: a failed start
  // above leaves nothing for drivers to find.
  if (!SetSystemProperty(DIAG_SERVICE_PROPERTY, TableAddress())) {
    ReleaseOwnWindow();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  AppendText(DIAG_OWN_WINDOW, "Diagnostics activated.\n", 23);

  DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchRequest;
  DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchRequest;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchRequest;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchRequest;
  // Without the device the service stays published for the drivers.
  CreateControlDevice(DriverObject);
  RegisterDriverNotifyInfo(&notifyInfo);
  return STATUS_SUCCESS;
}
