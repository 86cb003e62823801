// The control device: who may use it, the control requests with their buffers and results,
// the legacy client, and the cleanup of a closing handle.
#include <cdbport/wire/control.h>
#include "requests/engine.h"

#include "driver/cdbport_data.h"

namespace {

struct Request {
  UCHAR* Buf;
  ULONG In;
  ULONG Out;
  ULONG Size;  // the system buffer holds the larger of the two lengths
  USHORT CallerKind;
  PVOID File;
  ULONG_PTR Information;
};

template <typename T>
T Get(const Request& r, ULONG Offset) {
  T v;
  RtlCopyMemory(&v, r.Buf + Offset, sizeof(T));
  return v;
}
// Writes as much of the reply as the caller's buffers hold: the device manager sends SetMode
// with one byte and PendingIO with two, and reads no further.
template <typename T>
VOID Put(Request& r, T v, ULONG Information) {
  RtlCopyMemory(r.Buf, &v, sizeof(T) < r.Size ? sizeof(T) : r.Size);
  r.Information = Information < r.Out ? Information : r.Out;
}

// Addresses travel in the buffers as pointer-sized values.
constexpr ULONG kAddressSize = CDB_ADDRESS_BYTES;
PVOID GetAddress(const Request& r) { return (PVOID)Get<ULONG_PTR>(r, 0); }
VOID PutAddress(Request& r, const void* Address) { Put<ULONG_PTR>(r, (ULONG_PTR)Address, kAddressSize); }

QRESULT InstallLegacy(Request& r) {
  CdbGlobalLock();
  BOOLEAN taken = g_LegacyInstalled;
  g_LegacyInstalled = TRUE;
  CdbGlobalUnlock();
  if (taken) return Q_ALREADY_INSTALLED;
  g_Legacy = {};
  PVOID session = CdbAllocSession(&g_Legacy);
  QRESULT q = Q_OUT_OF_RESOURCE;
  if (session) {
    g_Legacy.Context = session;
    RtlCopyMemory(&g_Legacy.Config, r.Buf, sizeof(DRIVER_CONFIG));
    q = CdbInstallEx(&g_Legacy, r.CallerKind, r.File);
    if (q != Q_SUCCESS) CdbFree(session);
  }
  CdbGlobalLock();
  if (q == Q_SUCCESS) g_LegacyOwner = r.File;
  else g_LegacyInstalled = FALSE;
  CdbGlobalUnlock();
  return q;
}

VOID UninstallLegacy() {
  CdbGlobalLock();
  BOOLEAN installed = g_LegacyInstalled;
  CdbGlobalUnlock();
  if (!installed) return;
  CdbUninstallEx(&g_Legacy);
  CdbGlobalLock();
  g_LegacyInstalled = FALSE;
  g_LegacyOwner = nullptr;
  CdbGlobalUnlock();
}

NTSTATUS QueueOutcome(CdbQueueOutcome o) {
  switch (o) {
    case Q_QUEUED: return STATUS_SUCCESS;
    case Q_NO_CLIENT: return STATUS_INVALID_HANDLE;
    case Q_BAD_IOREQ: return STATUS_INVALID_PARAMETER;
    default: return STATUS_INSUFFICIENT_RESOURCES;
  }
}

// The queue requests, once the client is known (legacy or from the block).
NTSTATUS QueueOp(ULONG Code, Request& r, CdbClient* c, const CLIENT_BLOCK* b) {
  switch (Code) {
    case IOCTL_CDB_SETMODE: case IOCTL_CDB_SETMODEEX: {
      UCHAR mode = b ? b->Mode : r.Buf[0];
      Put<QRESULT>(r, c ? CdbSetMode(c, mode) : (QRESULT)Q_BAD_REQUEST, 2);
      return STATUS_SUCCESS;
    }
    case IOCTL_CDB_REQIO: case IOCTL_CDB_REQIOEX: {
      IOREQ* req = b ? b->Ioreq : (IOREQ*)GetAddress(r);
      return c ? QueueOutcome(CdbQueueRequest(c, req)) : STATUS_INVALID_HANDLE;
    }
    case IOCTL_CDB_WAITIO: case IOCTL_CDB_WAITIOEX: {
      IOREQ* req = b ? b->Ioreq : (IOREQ*)GetAddress(r);
      if (c && req) CdbWaitRequest(c, req);
      return STATUS_SUCCESS;
    }
    case IOCTL_CDB_ABORTIO: case IOCTL_CDB_ABORTIOEX:
      CdbAbort(c, b ? b->AbortType : Get<USHORT>(r, 0));
      return STATUS_SUCCESS;
    case IOCTL_CDB_DEQUEUEIO: case IOCTL_CDB_DEQUEUEIOEX: {
      USHORT flag = b ? b->DequeueFlag : Get<USHORT>(r, 0);
      PutAddress(r, c ? CdbDequeue(c, flag) : nullptr);
      return STATUS_SUCCESS;
    }
    case IOCTL_CDB_PENDINGIO: case IOCTL_CDB_PENDINGIOEX:
      Put<USHORT>(r, c ? (USHORT)CdbPendingCount(c) : (USHORT)Q_BAD_REQUEST, 2);
      return STATUS_SUCCESS;
    case IOCTL_CDB_CURRENTIO: case IOCTL_CDB_CURRENTIOEX:
      PutAddress(r, c ? CdbCurrentRequest(c) : nullptr);
      return STATUS_SUCCESS;
  }
  return STATUS_NOT_IMPLEMENTED;
}

BOOLEAN IsEx(ULONG Code) { return Code >= IOCTL_CDB_INSTALLEX && Code <= IOCTL_CDB_CURRENTIOEX; }

NTSTATUS Serve(ULONG Code, Request& r) {
  switch (Code) {
    case IOCTL_CDB_NOP: return STATUS_SUCCESS;
    case IOCTL_CDB_SYSTEMSTOPPING: CdbBeginSystemStop(); return STATUS_SUCCESS;
    case IOCTL_CDB_VERSION:
      RtlCopyMemory(r.Buf, "KAPI", 5);
      r.Information = 4;
      return STATUS_SUCCESS;
    case IOCTL_CDB_INSTALL: Put<QRESULT>(r, InstallLegacy(r), 2); return STATUS_SUCCESS;
    case IOCTL_CDB_UNINSTALL: UninstallLegacy(); return STATUS_SUCCESS;
    case IOCTL_CDB_MAPBUFFER: {
      // Only kernel callers reach here: the buffer's address is its pool address.
      PutAddress(r, CdbAllocate(Get<ULONG>(r, 0)));
      return STATUS_SUCCESS;
    }
    case IOCTL_CDB_UNMAPBUFFER: {
      PVOID a = GetAddress(r);
      CdbClient* owner = CdbFindClient(a);
      // A session that still has its client stays: the client would run on freed memory.
      BOOLEAN freed = !owner && CdbFree(a);
      CdbReleaseClient(owner);
      Put<QRESULT>(r, freed ? (QRESULT)Q_SUCCESS : (QRESULT)Q_BAD_REQUEST, 2);
      return STATUS_SUCCESS;
    }
  }
  if (IsEx(Code)) {
    CLIENT_BLOCK b;
    RtlCopyMemory(&b, r.Buf, sizeof(b));
    switch (Code) {
      case IOCTL_CDB_INSTALLEX:
        Put<QRESULT>(r, CdbInstallEx(&b, r.CallerKind, r.File), 2);
        return STATUS_SUCCESS;
      case IOCTL_CDB_UNINSTALLEX:
        CdbUninstallEx(&b);
        return STATUS_SUCCESS;
    }
    CdbClient* c = CdbFindClient(b.Context);
    NTSTATUS s = QueueOp(Code, r, c, &b);
    CdbReleaseClient(c);
    return s;
  }
  if (Code == IOCTL_CDB_ALLOCSESSION) {
    CLIENT_BLOCK b;
    RtlCopyMemory(&b, r.Buf, sizeof(b));
    PutAddress(r, CdbAllocSession(&b));
    return STATUS_SUCCESS;
  }
  CdbClient* c = CdbFindClient(g_LegacyInstalled ? g_Legacy.Context : nullptr);
  NTSTATUS s = QueueOp(Code, r, c, nullptr);
  CdbReleaseClient(c);
  return s;
}

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = NT_SUCCESS(Status) ? Information : 0;
  IoCompleteRequest(Irp, 0);
  return Status;
}

}  // namespace

// The device lets every user reach every removable drive below it, so the system alone may use
// it. A user-mode caller would have to be shown to run as the system account or an
// administrator; the caller record does not tell that yet, so every user-mode caller is
// refused. This is the one place to extend when it does.
BOOLEAN CdbCallerAllowed(PIRP Irp) {
  if (Irp->RequestorMode != KernelMode || Irp->Tail.Overlay.Caller) return FALSE;
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  return !sp->FileObject || !sp->FileObject->Caller;
}

VOID CdbShellTeardown() {
  UninstallLegacy();
  CdbUninstallAll();
}

NTSTATUS CdbCreateClose(PDEVICE_OBJECT, PIRP Irp) {
  return Complete(Irp, CdbCallerAllowed(Irp) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED, 0);
}

NTSTATUS CdbControlDispatch(PDEVICE_OBJECT, PIRP Irp) {
  if (!CdbCallerAllowed(Irp)) return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(Irp, STATUS_NOT_IMPLEMENTED, 0);
  const ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  Request r{};
  r.In = sp->Parameters.DeviceIoControl.InputBufferLength;
  r.Out = sp->Parameters.DeviceIoControl.OutputBufferLength;
  r.Size = r.In > r.Out ? r.In : r.Out;
  r.Buf = (UCHAR*)Irp->AssociatedIrp.SystemBuffer;
  r.CallerKind = CALLER_KERNEL;
  r.File = sp->FileObject;

  const CdbControlNeeds* need = nullptr;
  for (const CdbControlNeeds& n : CDB_CONTROL_NEEDS)
    if (n.Code == code) need = &n;
  if (!need) return Complete(Irp, STATUS_NOT_IMPLEMENTED, 0);
  if ((need->In || need->Out) && !r.Buf) return Complete(Irp, STATUS_UNSUCCESSFUL, 0);
  if (r.In < need->In || r.Out < need->Out) return Complete(Irp, STATUS_NOT_IMPLEMENTED, 0);
  NTSTATUS s = Serve(code, r);
  return Complete(Irp, s, r.Information);
}

// A closing handle takes its clients with it: the legacy client it installed and every Ex
// client installed through it, so that a client that went away leaves no worker behind.
NTSTATUS CdbCleanup(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PVOID file = sp->FileObject;
  if (file && sp->MajorFunction == IRP_MJ_CLEANUP) {
    CdbGlobalLock();
    BOOLEAN legacy = g_LegacyInstalled && g_LegacyOwner == file;
    CdbGlobalUnlock();
    if (legacy) UninstallLegacy();
    CdbUninstallOwnedBy(file);
  }
  return Complete(Irp, STATUS_SUCCESS, 0);
}
