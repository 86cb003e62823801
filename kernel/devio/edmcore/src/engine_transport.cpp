// How the device manager reaches the engine and its siblings: the control requests, one
// completion thread per bound driver and per device, the driver contexts and their
// synchronous requests.
#include <cdbport/wire/control.h>

#include "answer_wait.h"
#include "api_trace.h"
#include "edmcore_data.h"

namespace {

struct DriverName {
  USHORT Identifier;
  const char* File;
  PCWSTR Device;
};
const DriverName kDriverNames[] = {
    {EDM_DRIVER_CDBPORT, "CDBPORT.SYS", u"\\Device\\cdbport"},
    {EDM_DRIVER_CDBPORTN, "CDBPORTN.SYS", u"\\Device\\cdbportn"},
    {EDM_DRIVER_LPTTAPEN, "LPTTAPEN.SYS", u"\\Device\\lpttapen"},
    {EDM_DRIVER_FDCTAPEN, "FDCTAPEN.SYS", u"\\Device\\fdctapen"},
};
constexpr ULONG kDriverAccess = 0x1F01FF;
constexpr ULONG kReqIoBuffer = 64;
constexpr ULONG kDequeueOut = 96;

const DriverName* NameByFile(const char* File) {
  for (const DriverName& n : kDriverNames) {
    const char* a = n.File;
    const char* b = File;
    while (*a && *b && (*a | 0x20) == (*b | 0x20)) a++, b++;
    if (!*a && !*b) return &n;
  }
  return nullptr;
}

const char* FileByIdentifier(USHORT Identifier) {
  for (const DriverName& n : kDriverNames)
    if (n.Identifier == Identifier) return n.File;
  return nullptr;
}

VOID DriverCompletionThread(PVOID Context);

}  // namespace

// A filter above the engine's device (the control-request monitor) may come or go while the
// manager runs: each request goes to the top of the stack as it is then, held for the call.
NTSTATUS EdmSendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID Buffer, ULONG In, ULONG Out) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Device);
  PIRP irp = IoBuildDeviceIoControlRequest(Code, top, Buffer, In, Buffer, Out, FALSE, nullptr, nullptr);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  EdmTraceBeforeControl(Device, Code, Buffer, In);
  // The engine completes its control requests in its dispatch routine.
  NTSTATUS s = IofCallDriver(top, irp);
  ObDereferenceObject(top);
  EdmTraceAfterControl(Device, Code, Buffer, Out, s);
  return s;
}

NTSTATUS EdmStartTransport(EdmTransport* t, PKSTART_ROUTINE Routine, PVOID Context) {
  t->Semaphore = (KSEMAPHORE*)EdmAllocate(sizeof(KSEMAPHORE));
  if (!t->Semaphore) return STATUS_INSUFFICIENT_RESOURCES;
  KeInitializeSemaphore(t->Semaphore, 0, EDM_SEMAPHORE_LIMIT);
  t->Running = 1;
  NTSTATUS s = PsCreateSystemThread(&t->ThreadHandle, 0, nullptr, nullptr, nullptr, Routine, Context);
  if (NT_SUCCESS(s)) s = ObReferenceObjectByHandle(t->ThreadHandle, 0, nullptr, KernelMode, &t->Thread, nullptr);
  if (!NT_SUCCESS(s)) {
    t->Running = 0;
    if (t->ThreadHandle) ZwClose(t->ThreadHandle);
    t->ThreadHandle = nullptr;
    EdmFree(t->Semaphore);
    t->Semaphore = nullptr;
  }
  return s;
}

// Ends the thread; a thread that stops its own transport (a callback removing its device)
// ends when it returns to its loop.
VOID EdmStopTransport(EdmTransport* t) {
  if (!InterlockedExchange(&t->Running, 0)) return;
  KeReleaseSemaphore(t->Semaphore, 0, 1, FALSE);
  if (t->Thread && t->Thread != (PVOID)KeGetCurrentThread())
    KeWaitForSingleObject(t->Thread, Executive, KernelMode, FALSE, nullptr);
}

QRESULT EdmDriverLoad(EdmDriverContext* Driver, const char* FileName) {
  const DriverName* n = NameByFile(FileName);
  if (!n) return Q_MISSING_COMPONENT;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, n->Device);
  EdmTransport& t = Driver->Transport;
  PDEVICE_OBJECT top;
  if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, kDriverAccess, &t.File, &top))) {
    t.File = nullptr;
    t.Device = nullptr;
    return Q_MISSING_COMPONENT;
  }
  t.Device = t.File->DeviceObject;
  if (!NT_SUCCESS(EdmStartTransport(&t, DriverCompletionThread, Driver))) {
    ObDereferenceObject(t.File);
    t.File = nullptr;
    t.Device = nullptr;
    return Q_OUT_OF_RESOURCE;
  }
  Driver->Bound = TRUE;
  if (g_EdmTraceOn) EdmLog("DriverLoad(%s) = %04xh\n", FileName, 0);
  EdmTraceLine("DriverLoad(%s) = %04xh", FileName, 0u);
  return Q_SUCCESS;
}

EdmDriverContext* EdmDriverCreate(USHORT Identifier) {
  auto* c = (EdmDriverContext*)EdmAllocate(sizeof(EdmDriverContext));
  if (!c) return nullptr;
  c->Tag = EDM_DRIVER_TAG;
  c->Identifier = Identifier;
  KeInitializeEvent(&c->Event, NotificationEvent, FALSE);
  const char* file = FileByIdentifier(Identifier);
  if (file) EdmDriverLoad(c, file);
  c->Next = g_EdmDrivers;
  g_EdmDrivers = c;
  return c;
}

EdmDriverContext* EdmDriverByIdentifier(USHORT Identifier) {
  for (EdmDriverContext* c = g_EdmDrivers; c; c = c->Next)
    if (c->Identifier == Identifier) return c;
  return nullptr;
}

VOID EdmDestroyAllDrivers() {
  while (EdmDriverContext* c = g_EdmDrivers) {
    g_EdmDrivers = c->Next;
    if (c->Bound) {
      EdmTraceDriverFree(c->InstallCount);
      // The uninstall owed: the engine would keep the session of a driver no longer bound.
      EdmDriverUninstall(c);
      EdmStopTransport(&c->Transport);
      ObDereferenceObject(c->Transport.Thread);
      ZwClose(c->Transport.ThreadHandle);
      EdmFree(c->Transport.Semaphore);
      ObDereferenceObject(c->Transport.File);
    }
    c->Tag = 0;
    EdmFree(c);
  }
}

QRESULT EdmDriverInstall(EdmDriverContext* Driver) {
  if (!Driver->Bound) return Q_MISSING_COMPONENT;
  DRIVER_CONFIG cfg;
  EdmBlankConfig(&cfg);
  cfg.ApiVersion = EDM_API_VERSION;
  cfg.OldestApiVersion = EDM_OLDEST_API_VERSION;
  cfg.MaxBuf = EDM_MAX_BUF;
  cfg.TaskMode = MODE_ASYNC;
  NTSTATUS s = EdmSendControl(Driver->Transport.Device, IOCTL_CDB_INSTALL, &cfg, sizeof(cfg), sizeof(cfg));
  QRESULT q = Q_OUT_OF_RESOURCE;
  if (NT_SUCCESS(s)) RtlCopyMemory(&q, &cfg, sizeof(q));
  if (q != Q_SUCCESS) {
    if (NT_SUCCESS(s)) EdmSendControl(Driver->Transport.Device, IOCTL_CDB_UNINSTALL, nullptr, 0, 0);
    Driver->SessionState = EDM_SESSION_FAILED;
    return q;
  }
  Driver->SessionState = EDM_SESSION_INSTALLED;
  Driver->Installed = TRUE;
  InterlockedIncrement(&Driver->InstallCount);
  return Q_SUCCESS;
}

VOID EdmDriverUninstall(EdmDriverContext* Driver) {
  if (Driver->SessionState != EDM_SESSION_INSTALLED) return;
  EdmSendControl(Driver->Transport.Device, IOCTL_CDB_UNINSTALL, nullptr, 0, 0);
  Driver->SessionState = EDM_SESSION_NONE;
  Driver->Installed = FALSE;
  InterlockedDecrement(&Driver->InstallCount);
}

// An engine told so gives up on a drive that never answers after a few seconds when a session
// is uninstalled, rather than after the minutes a long command may take.
VOID EdmTellDriversStopping() {
  for (EdmDriverContext* c = g_EdmDrivers; c; c = c->Next)
    if (c->Bound) EdmSendControl(c->Transport.Device, IOCTL_CDB_SYSTEMSTOPPING, nullptr, 0, 0);
}

BOOLEAN EdmAnySessionInstalled() {
  for (EdmDriverContext* c = g_EdmDrivers; c; c = c->Next)
    if (c->Bound && c->SessionState == EDM_SESSION_INSTALLED) return TRUE;
  return FALSE;
}

namespace {

// Takes back one request per release of the semaphore and dispatches it.
VOID DriverCompletionThread(PVOID Context) {
  auto* c = (EdmDriverContext*)Context;
  EdmTransport& t = c->Transport;
  for (;;) {
    KeWaitForSingleObject(t.Semaphore, Executive, KernelMode, FALSE, nullptr);
    if (!t.Running) break;
    ULONG_PTR out[kDequeueOut / sizeof(ULONG_PTR)] = {DEQ_WAIT};
    if (!NT_SUCCESS(EdmSendControl(t.Device, IOCTL_CDB_DEQUEUEIO, out, 2, sizeof(ULONG_PTR)))) continue;
    auto* r = (IOREQ*)out[0];
    if (r) {
      if (g_EdmTraceOn) EdmLog("DDM : driver %04x request %u done %02x\n", c->Identifier, r->Command, r->Status);
      if (r->Command == QOPENDRIVE && r->Status == Q_SUCCESS) {
        UCHAR mode[4] = {MODE_ASYNC};
        EdmSendControl(t.Device, IOCTL_CDB_SETMODE, mode, 1, 1);
      }
      if (r->Completion) ((EDM_IO_COMPLETION)r->Completion)(r);
    }
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

// Driver requests run inside scans, which g_EdmScanLock serialises.
QRESULT EdmDriverRequestWait(EdmDriverContext* Driver, UCHAR Command, PVOID Data, USHORT Count,
                             ULONG Block) {
  if (!Driver || !Driver->Bound) return Q_MISSING_COMPONENT;
  EdmAnswerWait* w = EdmAnswerWaitCreate(Data, Count);
  if (!w) return Q_OUT_OF_RESOURCE;
  w->Request.Command = Command;
  w->Request.Block = Block;
  ULONG_PTR buf[kReqIoBuffer / sizeof(ULONG_PTR)] = {(ULONG_PTR)&w->Request};
  NTSTATUS s = EdmSendControl(Driver->Transport.Device, IOCTL_CDB_REQIO, buf, kReqIoBuffer, 0);
  if (!NT_SUCCESS(s)) {
    EdmAnswerArrived(w, Q_OUT_OF_RESOURCE);  // the answer's share: nothing will answer
    EdmAnswerAwait(w, nullptr);
    return Q_OUT_OF_RESOURCE;
  }
  KeReleaseSemaphore(Driver->Transport.Semaphore, 0, 1, FALSE);
  QRESULT status = EdmAnswerAwait(w, Data);
  if (status == Q_TIMEOUT)
    EdmLog("DDM : driver %04x request %u not answered in %u s\n", Driver->Identifier, Command,
           ULONG(kEngineAnswerLimitMs / 1000));
  return status;
}
