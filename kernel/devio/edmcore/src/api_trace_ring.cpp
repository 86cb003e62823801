// The API trace's ring: switched on and off, given to a kernel reader in place or copied out for a
// program, and written a line at a time.
#include <stdarg.h>
#include <stdio.h>
#include <nt/mm.h>
#include <trace_bridge.h>

#include "api_trace.h"

namespace {

// Guards the ring's existence and its entries: a line is written whole under it, so two
// writers never share an entry and switching off never frees a ring being written.
KSPIN_LOCK g_TraceLock;
EdmTraceBuffer* g_Ring = nullptr;   // g_TraceLock; the trace is on while it exists
PMDL g_RingMdl = nullptr;           // g_TraceLock
ULONG g_Next = 0;                   // g_TraceLock: the entry written next

// Only the system and administrators see the manager's calls.
bool CallerAllowed(PIRP Irp, PIO_STACK_LOCATION Sp) {
  PIO_CALLER caller = Irp->Tail.Overlay.Caller;
  if (!caller && Sp->FileObject) caller = Sp->FileObject->Caller;
  if (!caller) return Irp->RequestorMode == KernelMode;
  return caller->System || caller->Administrator;
}

VOID Write(UCHAR State, UCHAR Warning, const char* Text) {
  KIRQL irql;
  KeAcquireSpinLock(&g_TraceLock, &irql);
  if (g_Ring) {
    EdmTraceEntry& e = g_Ring->Entries[g_Next];
    // An entry the reader has not taken yet is overwritten, and says so.
    const UCHAR state = e.State != EDM_ENTRY_FREE ? UCHAR(EDM_ENTRY_OVERWRITTEN) : State;
    e.State = EDM_ENTRY_WRITING;
    e.Warning = Warning;
    RtlZeroMemory(e.Zero, sizeof(e.Zero));
    ULONG n = 0;
    // Text from a drive (its names) stands escaped, cut to the entry.
    for (; Text[n] && n + 1 < EDM_TRACE_TEXT_SIZE; ++n) e.Text[n] = TraceSafeChar(UCHAR(Text[n]));
    RtlZeroMemory(e.Text + n, EDM_TRACE_TEXT_SIZE - n);
    e.State = state;
    g_Ring->Last = g_Next;
    g_Next = (g_Next + 1) % EDM_TRACE_ENTRY_COUNT;
  }
  KeReleaseSpinLock(&g_TraceLock, irql);
}

// Allocates the ring when there is none; false when memory is short.
bool SwitchOn() {
  auto* ring = (EdmTraceBuffer*)ExAllocatePoolWithTag(NonPagedPool, sizeof(EdmTraceBuffer), EDM_POOL_TAG);
  if (!ring) return false;
  RtlZeroMemory(ring, sizeof(*ring));
  PMDL mdl = IoAllocateMdl(ring, sizeof(*ring), FALSE, FALSE, nullptr);
  if (!mdl) {
    ExFreePoolWithTag(ring, EDM_POOL_TAG);
    return false;
  }
  MmBuildMdlForNonPagedPool(mdl);
  KIRQL irql;
  KeAcquireSpinLock(&g_TraceLock, &irql);
  bool fresh = !g_Ring;
  if (fresh) {
    g_Ring = ring;
    g_RingMdl = mdl;
    g_Next = 0;
  }
  KeReleaseSpinLock(&g_TraceLock, irql);
  if (!fresh) {
    IoFreeMdl(mdl);
    ExFreePoolWithTag(ring, EDM_POOL_TAG);
  }
  return true;
}

VOID SwitchOff() {
  KIRQL irql;
  KeAcquireSpinLock(&g_TraceLock, &irql);
  EdmTraceBuffer* ring = g_Ring;
  PMDL mdl = g_RingMdl;
  g_Ring = nullptr;
  g_RingMdl = nullptr;
  KeReleaseSpinLock(&g_TraceLock, irql);
  if (mdl) IoFreeMdl(mdl);
  if (ring) ExFreePoolWithTag(ring, EDM_POOL_TAG);
  EdmTraceForgetSessions();
}

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

VOID WriteFormatted(UCHAR State, UCHAR Warning, const char* Format, va_list Args) {
  if (!EdmTraceActive()) return;
  char text[EDM_TRACE_TEXT_SIZE];
  vsnprintf(text, sizeof(text), Format, Args);
  Write(State, Warning, text);
}

// Copies the ring into Out and takes its entries, as a reader in the ring's own pages would;
// false when the trace is off.
bool CopyOut(EdmTraceBuffer* Out) {
  KIRQL irql;
  KeAcquireSpinLock(&g_TraceLock, &irql);
  EdmTraceBuffer* ring = g_Ring;
  if (ring) {
    RtlCopyMemory(Out, ring, sizeof(*ring));
    for (EdmTraceEntry& e : ring->Entries) e.State = EDM_ENTRY_FREE;
  }
  KeReleaseSpinLock(&g_TraceLock, irql);
  return ring != nullptr;
}

}  // namespace

BOOLEAN EdmTraceActive() {
  KIRQL irql;
  KeAcquireSpinLock(&g_TraceLock, &irql);
  BOOLEAN on = g_Ring != nullptr;
  KeReleaseSpinLock(&g_TraceLock, irql);
  return on;
}

VOID EdmTraceSwitch(BOOLEAN On) {
  if (On) SwitchOn();
  else SwitchOff();
}

VOID EdmTraceLine(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  WriteFormatted(EDM_ENTRY_CALL, 0, Format, args);
  va_end(args);
}

VOID EdmTraceWarning(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  WriteFormatted(EDM_ENTRY_CALL, 1, Format, args);
  va_end(args);
}

VOID EdmTraceError(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  WriteFormatted(EDM_ENTRY_ERROR, 0, Format, args);
  va_end(args);
}

// A kernel reader gets the ring's address and reads the ring in place. A program would need the
// ring's pages in its own address space, which the machine cannot give a program's process: it
// switches the trace on without an address and reads the ring by copy instead.
NTSTATUS EdmTraceRequest(PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  if (code != IOCTL_EDM_TRACE_ON && code != IOCTL_EDM_TRACE_OFF && code != IOCTL_EDM_TRACE_READ)
    return Complete(Irp, STATUS_SUCCESS, 0);
  if (!CallerAllowed(Irp, sp)) return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  const ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  if (code == IOCTL_EDM_TRACE_OFF) {
    SwitchOff();
    return Complete(Irp, EDM_TRACE_SWITCHED, 0);
  }
  if (code == IOCTL_EDM_TRACE_READ) {
    if (out < sizeof(EdmTraceBuffer) || !buffer) return Complete(Irp, STATUS_BUFFER_TOO_SMALL, 0);
    if (!CopyOut(static_cast<EdmTraceBuffer*>(buffer))) return Complete(Irp, STATUS_INVALID_DEVICE_STATE, 0);
    return Complete(Irp, STATUS_SUCCESS, sizeof(EdmTraceBuffer));
  }
  const bool program = Irp->RequestorMode != KernelMode || Irp->Tail.Overlay.Caller;
  if (!program && (out < sizeof(ULONG_PTR) || !buffer)) return Complete(Irp, STATUS_BUFFER_TOO_SMALL, 0);
  if (!SwitchOn()) return Complete(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  if (program) return Complete(Irp, EDM_TRACE_SWITCHED, 0);
  KIRQL irql;
  KeAcquireSpinLock(&g_TraceLock, &irql);
  ULONG_PTR address = (ULONG_PTR)g_Ring;
  KeReleaseSpinLock(&g_TraceLock, irql);
  RtlCopyMemory(buffer, &address, sizeof(address));
  return Complete(Irp, EDM_TRACE_SWITCHED, address ? sizeof(address) : 0);
}
