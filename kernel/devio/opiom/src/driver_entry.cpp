// Start of the optical layer: it checks the device manager, takes its filler page, registers
// its formatter record and attaches the optical drives; and its stop, which gives it all back.
#include <runtime/memory.h>
#include <runtime/notify.h>

#include "opiom_data.h"

namespace {

VOID FreeFiller() {
  if (!g_FillerBuffer) return;
  if (g_FillerFromPages) PageFree(g_FillerBuffer);
  else Rtl::free(g_FillerBuffer);
  g_FillerBuffer = nullptr;
  g_FillerSize = 0;
}

VOID OpioStart() {
  if (EdmGetVersion() < EDM_VERSION) return;
  g_FillerBuffer = PageAlloc(FILLER_PAGE_SIZE, 0);
  if (!g_FillerBuffer) return;
  g_FillerSize = FILLER_PAGE_SIZE;
  g_FillerFromPages = TRUE;
  RtlZeroMemory(g_FillerBuffer, g_FillerSize);
  if (!RegisterFormatter(&g_OpioFormatter)) return;
  OpioAttachAll();
  RegisterDriverNotifyInfo(&g_StartNotify);
}

VOID OpioUnload(PDRIVER_OBJECT) { OpioShutdown(); }

}  // namespace

VOID OpioShutdownCallback() {
  SystemLockScope scope;
  FreeFiller();
}

// Replaces the filler buffer by a zeroed one of Bytes; the old one stays on failure.
VOID OpioResizeFiller(ULONG Bytes) {
  if (!Bytes || Bytes == g_FillerSize) return;
  PVOID b = Rtl::malloc(Bytes);
  if (!b) return;
  RtlZeroMemory(b, Bytes);
  if (g_FillerFromPages) PageFree(g_FillerBuffer);
  else Rtl::free(g_FillerBuffer);
  g_FillerBuffer = b;
  g_FillerSize = Bytes;
  g_FillerFromPages = FALSE;
}

VOID OpioShutdown() {
  SystemLockScope scope;
  EdmRegisterPnpCallback(nullptr);
  while (g_OpioDrives) {
    OpioDrive* o = g_OpioDrives;
    ReleaseDrive(o->Drive);
    // A drive the core did not destroy leaves the list all the same.
    if (g_OpioDrives == o) OpioDestroyDrive(o);
  }
  FreeFiller();
  g_RecorderProbed = g_RecorderPresent = 0;
  g_RecorderDevice = nullptr;
  g_AllowReadOnlyDvd = g_DrtdmAllowed = 0;
}

extern "C" NTSTATUS OpioDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  SystemLockScope scope;
  if (DriverObject) DriverObject->DriverUnload = OpioUnload;
  KeInitializeSpinLock(&g_OpioListLock);
  OpioStart();
  RegisterDriverNotifyInfo(&g_StopNotify);
  return STATUS_SUCCESS;
}
