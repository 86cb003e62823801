// The monitor's dispatch routines: every request passes to the device below; control requests
// are decoded on the way down and, for some, again when they come back.
#include <stddef.h>
#include <trace_bridge.h>

#include <cdbport/wire/control.h>
#include <nt/mm.h>
#include <runtime/thread.h>

#include "monitor_data.h"
#include "record_text.h"

namespace pmon {

namespace {

constexpr ULONG kAddressBytes = CDB_ADDRESS_BYTES;

// What the monitor may read of a request's buffer: the bytes the caller sent (In) on the way
// down, the bytes the driver below handed back (Out) on the way back.
struct Buffer {
  const UCHAR* Bytes;
  ULONG In;
  ULONG Out;
};

// The buffer as the driver below sees it. A user buffer is the caller's address, not ours: it
// is not read.
Buffer BufferOf(PIRP Irp, PIO_STACK_LOCATION Sp) {
  Buffer b{};
  PVOID p = nullptr;
  if (Irp->MdlAddress) p = MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
  else p = Irp->AssociatedIrp.SystemBuffer;
  b.Bytes = static_cast<const UCHAR*>(p);
  if (b.Bytes) {
    b.In = Sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = Sp->Parameters.DeviceIoControl.OutputBufferLength;
    b.Out = Irp->IoStatus.Information < out ? ULONG(Irp->IoStatus.Information) : out;
  }
  return b;
}

// Requests the engine serves only for kernel callers; any other caller's request is passed on
// without being read, and the engine refuses it.
bool CallerDecoded(PIRP Irp, PIO_STACK_LOCATION Sp) {
  if (Irp->RequestorMode != KernelMode || Irp->Tail.Overlay.Caller) return false;
  return !Sp->FileObject || !Sp->FileObject->Caller;
}

// The bytes of a request the engine requires before it serves it; null for a code it does not
// know (nothing is read of those).
const CdbControlNeeds* NeedsOf(ULONG Code) {
  for (const CdbControlNeeds& n : CDB_CONTROL_NEEDS)
    if (n.Code == Code) return &n;
  return nullptr;
}

template <typename T>
T Read(const UCHAR* P, ULONG Offset) {
  T v;
  RtlCopyMemory(&v, P + Offset, sizeof(T));
  return v;
}

// Copies the request record a pointer of the buffer names, when it names one.
bool CopyIoreq(const Buffer& B, ULONG Offset, ULONG Have, IOREQ* Copy) {
  if (!B.Bytes || Have < Offset + kAddressBytes) return false;
  auto* r = reinterpret_cast<const IOREQ*>(Read<ULONG_PTR>(B.Bytes, Offset));
  if (!r) return false;
  RtlCopyMemory(Copy, r, sizeof(IOREQ));
  return true;
}

ULONG Now() { return static_cast<ULONG>(GetTimer()); }

struct MonitorLock {
  explicit MonitorLock(PmonMonitor* M) : M(M) { ExAcquireFastMutex(&M->Lock); }
  ~MonitorLock() { ExReleaseFastMutex(&M->Lock); }
  PmonMonitor* M;
};

// A request sent down: a row in the pending window.
VOID RequestSent(PmonMonitor* M, const Buffer& B, ULONG IoreqOffset) {
  IOREQ r;
  bool known = CopyIoreq(B, IoreqOffset, B.In, &r);
  RequestData data{};
  if (known) CopyRequestData(r, FALSE, &data);
  MonitorLock lock(M);
  if (M->PendingCount++ == 0) M->LastTime = Now();
  if (!M->PendingWindow || !known) return;
  TraceText out(M->PendingWindow);
  PmonRequestRow(out, r, data);
}

// A request come back through DequeueIO or WaitIO.
VOID RequestReturned(PmonMonitor* M, const IOREQ& R) {
  RequestData data{};
  CopyRequestData(R, TRUE, &data);
  MonitorLock lock(M);
  if (M->PendingCount) --M->PendingCount;
  const ULONG previous = M->Repeats;
  const ULONG compared = offsetof(IOREQ, Link);
  const bool same = RtlCompareMemory(&R, M->LastCompletion, compared) == compared;
  if (!same) RtlCopyMemory(M->LastCompletion, &R, compared);
  M->Repeats = same && R.Command == QCHECKMEDIA ? M->Repeats + 1 : 0;
  if (M->PendingWindow) {
    TraceTrim(M->PendingWindow, M->PendingCount);
    if (M->PendingCount == 0 && M->Repeats) {
      TraceText out(M->PendingWindow);
      out.Text("QCHECKMEDIA repetition: ");
      out.Decimal(M->Repeats);
      out.Char('\n');
    }
  }
  if (!M->MainWindow || M->Repeats) return;
  const ULONG now = Now(), elapsed = now - M->LastTime;
  TraceText out(M->MainWindow);
  if (previous >= 2) {
    out.Text("\nabove QCHECKMEDIA ");
    out.Decimal(previous);
    out.Text(" repetitions.");
  }
  PmonCompletionRow(out, R, data);
  out.Char('-');
  M->LastTime = now;
  out.Decimal(M->PendingCount);
  out.Char(' ');
  out.Decimal(elapsed);
  out.Text("ms ");
}

VOID Dequeued(PmonMonitor* M, const Buffer& B, ULONG Have) {
  IOREQ r;
  if (CopyIoreq(B, 0, Have, &r)) RequestReturned(M, r);
}

enum WhichWindow { MAIN, PENDING };
VOID Line(PmonMonitor* M, WhichWindow Window, const CHAR* Text) {
  MonitorLock lock(M);
  TraceText out(Window == MAIN ? M->MainWindow : M->PendingWindow);
  out.Text(Text);
}

VOID InstallDone(PmonMonitor* M, const Buffer& B, bool Ex) {
  MonitorLock lock(M);
  ULONG result = B.Out >= sizeof(QRESULT) ? Word16(B.Bytes, 0) : ULONG(Q_BAD_REQUEST);
  if (result == Q_SUCCESS) {
    CHAR name[MONITOR_NAME_SIZE + 16];
    ULONG n = 0;
    for (; M->Name[n]; ++n) name[n] = M->Name[n];
    for (const CHAR* p = " pending IO"; *p; ++p) name[n++] = *p;
    name[n] = 0;
    // A second install replaces the window the first one made.
    if (M->PendingWindow) TraceDeleteWindow(M->PendingWindow);
    M->PendingWindow = TraceCreateWindow(name);
  }
  if (!M->MainWindow) return;
  const DRIVER_CONFIG& c = M->InstallBlock;
  TraceText out(M->MainWindow);
  out.Text(Ex ? "\nInstallEx-" : "\nInstall-");
  PrintEnum(out, ENUM_ERROR_CODES, result);
  out.Format("\n  API Ver/Min: %04x/%04x", unsigned(c.ApiVersion), unsigned(c.OldestApiVersion));
  out.Format("\n  Yield:       %08lx", static_cast<unsigned long>(c.Yield));
  out.Format("\n  Rates:       %04xh", unsigned(c.Rates));
  out.Format("\n  Max Rate:    %04xh", unsigned(c.MaxRate));
  out.Format("\n  Max Buf:     %04lxh", static_cast<unsigned long>(c.MaxBuf));
  out.Format("\n  Cmds Avail:  %08lxh", static_cast<unsigned long>(c.CmdsAvail));
  out.Text("\n  Task Mode:   ");
  PrintEnum(out, ENUM_TASK_MODES, c.TaskMode);
  out.Text("\n  Server:      ");
  out.Safe(reinterpret_cast<const CHAR*>(&c) + 128, sizeof(c) - 128);
  out.Char('\n');
  PmonConfigBox(out, c);
}

VOID UninstallDone(PmonMonitor* M, bool Ex) {
  MonitorLock lock(M);
  if (M->PendingWindow) {
    TraceTrim(M->PendingWindow, M->PendingCount);
    TraceDeleteWindow(M->PendingWindow);
    M->PendingWindow = 0;
  }
  TraceText out(M->MainWindow);
  out.Text(Ex ? "\nUninstallEx" : "\nUninstall");
}

// The completion routine: the buffer now holds what the driver below answered.
NTSTATUS PmonTraceCompletion(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context) {
  auto* m = static_cast<PmonMonitor*>(Context);
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL && MonitorOf(Device) == m) {
    Buffer b = BufferOf(Irp, sp);
    if (!NT_SUCCESS(Irp->IoStatus.Status)) b.Out = 0;
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
      case IOCTL_CDB_INSTALL: InstallDone(m, b, false); break;
      case IOCTL_CDB_INSTALLEX: InstallDone(m, b, true); break;
      case IOCTL_CDB_UNINSTALL: UninstallDone(m, false); break;
      case IOCTL_CDB_UNINSTALLEX: UninstallDone(m, true); break;
      case IOCTL_CDB_SETMODE: {
        MonitorLock lock(m);
        TraceText out(m->MainWindow);
        out.Text("\nSetMode:");
        // The engine answers with the result word over the mode, as far as the buffer holds.
        ULONG word = b.Out >= 2 ? Word16(b.Bytes, 0) : b.Out == 1 ? b.Bytes[0] : 0;
        PrintEnum(out, ENUM_TASK_MODES, word);
        break;
      }
      case IOCTL_CDB_CURRENTIO: case IOCTL_CDB_CURRENTIOEX: {
        const bool ex = sp->Parameters.DeviceIoControl.IoControlCode == IOCTL_CDB_CURRENTIOEX;
        IOREQ r;
        bool known = CopyIoreq(b, 0, b.Out, &r);
        RequestData data{};
        if (known) CopyRequestData(r, FALSE, &data);
        MonitorLock lock(m);
        TraceText out(m->MainWindow);
        out.Text(ex ? "\nCurrentIOEx:" : "\nCurrentIO:");
        if (known) PmonRequestRow(out, r, data);
        break;
      }
      case IOCTL_CDB_VERSION: {
        MonitorLock lock(m);
        TraceText out(m->MainWindow);
        out.Text("\nVersion:");
        if (b.Bytes) out.Safe(reinterpret_cast<const CHAR*>(b.Bytes), b.Out);
        break;
      }
      case IOCTL_CDB_WAITIO:
        Line(m, MAIN, "\nWaitIo:");
        // The request the caller waited for is in what it sent.
        Dequeued(m, b, b.Bytes ? b.In : 0);
        break;
      case IOCTL_CDB_DEQUEUEIO: case IOCTL_CDB_DEQUEUEIOEX: Dequeued(m, b, b.Out); break;
    }
  }
  ReleaseMonitorReference(m);
  return Irp->IoStatus.Status;
}

// What a request shows on its way down; whether it is watched on its way back.
bool Sent(PmonMonitor* M, ULONG Code, const Buffer& B) {
  switch (Code) {
    case IOCTL_CDB_INSTALL: case IOCTL_CDB_INSTALLEX: {
      MonitorLock lock(M);
      RtlCopyMemory(&M->InstallBlock, B.Bytes, sizeof(DRIVER_CONFIG));
      return true;
    }
    case IOCTL_CDB_UNINSTALL: Line(M, PENDING, "\nUninstall\n"); return true;
    case IOCTL_CDB_UNINSTALLEX: Line(M, PENDING, "\nUninstallEx\n"); return true;
    case IOCTL_CDB_SETMODE: case IOCTL_CDB_CURRENTIO: case IOCTL_CDB_VERSION: case IOCTL_CDB_CURRENTIOEX:
    case IOCTL_CDB_DEQUEUEIO: case IOCTL_CDB_DEQUEUEIOEX:
      return true;
    case IOCTL_CDB_REQIO: RequestSent(M, B, 0); return false;
    case IOCTL_CDB_REQIOEX: RequestSent(M, B, offsetof(CLIENT_BLOCK, Ioreq)); return false;
    case IOCTL_CDB_WAITIO: Line(M, MAIN, "\nWarning WaitIO() called"); return true;
    case IOCTL_CDB_WAITIOEX: Line(M, MAIN, "\nWarning WaitIOEx() called"); return false;
    case IOCTL_CDB_ABORTIO: case IOCTL_CDB_ABORTIOEX: {
      const bool ex = Code == IOCTL_CDB_ABORTIOEX;
      USHORT type = Read<USHORT>(B.Bytes, ex ? offsetof(CLIENT_BLOCK, AbortType) : 0);
      MonitorLock lock(M);
      TraceText out(M->MainWindow);
      out.Text(ex ? "\nAbortIOEx(" : "\nAbortIO(");
      PrintEnum(out, ENUM_ABORT_TYPES, type);
      out.Char(')');
      return false;
    }
  }
  return false;
}

}  // namespace

// Every request goes on to the device below, the monitor working or not; a device that never
// got attached has nothing below and refuses.
NTSTATUS PmonPassThrough(PDEVICE_OBJECT Device, PIRP Irp) {
  PDEVICE_OBJECT lower = static_cast<MonitorExtension*>(Device->DeviceExtension)->Lower;
  if (!lower) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  IoCopyCurrentIrpStackLocationToNext(Irp);
  return IoCallDriver(lower, Irp);
}

NTSTATUS PmonDispatchControl(PDEVICE_OBJECT Device, PIRP Irp) {
  // Held for the request: a release meanwhile does not free the record under it.
  PmonMonitor* m = HoldMonitorOf(Device);
  if (!m) return PmonPassThrough(Device, Irp);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  Buffer b = BufferOf(Irp, sp);
  const CdbControlNeeds* needs = NeedsOf(code);
  bool watched = false;
  if (needs) {
    // Read only what the engine itself would: a request it refuses for its caller or its
    // lengths is not read here either.
    bool readable = CallerDecoded(Irp, sp) && (b.Bytes || !needs->In) && b.In >= needs->In &&
                    sp->Parameters.DeviceIoControl.OutputBufferLength >= needs->Out;
    if (readable) watched = Sent(m, code, b);
    else Line(m, MAIN, "\nrequest not decoded: passed on as it came");
  }
  PDEVICE_OBJECT lower = static_cast<MonitorExtension*>(Device->DeviceExtension)->Lower;
  IoCopyCurrentIrpStackLocationToNext(Irp);
  // A watched request hands its reference to its completion routine.
  if (watched) IoSetCompletionRoutine(Irp, PmonTraceCompletion, m, TRUE, TRUE, TRUE);
  else ReleaseMonitorReference(m);
  return IoCallDriver(lower, Irp);
}

NTSTATUS PmonShutdown(PDEVICE_OBJECT, PIRP Irp) {
  PmonReleaseAll();
  Irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

}  // namespace pmon
