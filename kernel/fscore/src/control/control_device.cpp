// The control device "\\.\ZEVIFS": opens and their cleanup, the one control request that carries
// a command packet, who may send which command, and the waits of command 19, which run on a
// thread of their own so that the request can be cancelled while it waits.
#include "control/control_device.h"

#include "control/operation_record.h"

namespace {

// The device, made at start-up. The system lock.
PDEVICE_OBJECT controlDevice = nullptr;
// Waits still running on their threads; the teardown lets them end first. Interlocked.
LONG runningWaits = 0;

constexpr ULONG WAIT_DRAIN_STEP_MS = 10;
constexpr ULONG WAIT_DRAIN_STEPS = 1000;

// A command-19 request waiting on its own thread.
struct PendingWait {
  PIRP Irp;
  ULONG Handle;
  LONG Abandoned;          // set by the cancel routine
  SystemContext* Waiter;   // the waiting thread's context, set before the cancel routine
};

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

ControlOpen* OpenOf(PFILE_OBJECT File) {
  return File ? static_cast<ControlOpen*>(File->FsContext2) : nullptr;
}

BOOLEAN IsCommandRequest(ULONG Code) {
  return (Code & ~IOCTL_ZEVIFS_FUNCTION_MASK) == IOCTL_ZEVIFS_FIXED_BITS &&
         ((Code & IOCTL_ZEVIFS_FUNCTION_MASK) >> 2) == IOCTL_ZEVIFS_FUNCTION;
}

// A command that changes state needs a handle opened for writing, and a program must run as
// the system or an administrator. Kernel callers are trusted.
BOOLEAN MayChangeState(PIRP Irp, PFILE_OBJECT File) {
  if (File && !File->WriteAccess) return 0;
  const IO_CALLER* caller = Irp->Tail.Overlay.Caller;
  if (!caller) return Irp->RequestorMode == KernelMode;
  return caller->System || caller->Administrator;
}

VOID CancelWait(PDEVICE_OBJECT, PIRP Irp) {
  auto* w = static_cast<PendingWait*>(Irp->Tail.Overlay.DriverContext[0]);
  InterlockedExchange(&w->Abandoned, 1);
  ThreadUnblock(w->Waiter);
  // The waiting thread syncs on this lock before its context may go.
  IoReleaseCancelSpinLock(Irp->CancelIrql);
}

VOID WaitThread(ULONG_PTR Argument) {
  auto* w = reinterpret_cast<PendingWait*>(Argument);
  PIRP irp = w->Irp;
  w->Waiter = ThreadActive();
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel)
    w->Abandoned = 1;
  else
    IoSetCancelRoutine(irp, CancelWait);
  IoReleaseCancelSpinLock(irql);

  BOOLEAN fired = !w->Abandoned && WaitCallbackUnlessAbandoned(w->Handle, &w->Abandoned);
  if (!IoSetCancelRoutine(irp, nullptr)) {
    // The cancel routine was taken: let it finish with this context first.
    IoAcquireCancelSpinLock(&irql);
    IoReleaseCancelSpinLock(irql);
  }
  auto* packet = static_cast<CommandPacket*>(irp->AssociatedIrp.SystemBuffer);
  packet->Result = fired ? 1 : 0;
  if (InterlockedCompareExchange(&w->Abandoned, 0, 0))
    Complete(irp, STATUS_CANCELLED, 0);
  else
    Complete(irp, STATUS_SUCCESS, COMMAND_PACKET_SIZE);
  Rtl::free(w);
  InterlockedDecrement(&runningWaits);
}

// Command 19 on a callback of the caller's own: the wait goes to a thread and the request stays
// pending, so that closing the handle or cancelling the request ends it.
NTSTATUS StartWait(PIRP Irp, CommandPacket* Packet) {
  auto* w = static_cast<PendingWait*>(Rtl::malloc(sizeof(PendingWait)));
  Packet->Result = 0;
  if (!w) return Complete(Irp, STATUS_SUCCESS, COMMAND_PACKET_SIZE);
  *w = {Irp, Packet->Payload.Word, 0, nullptr};
  Irp->Tail.Overlay.DriverContext[0] = w;
  IoMarkIrpPending(Irp);
  InterlockedIncrement(&runningWaits);
  if (!ThreadStart(WaitThread, reinterpret_cast<ULONG_PTR>(w))) {
    InterlockedDecrement(&runningWaits);
    Rtl::free(w);
    Complete(Irp, STATUS_SUCCESS, COMMAND_PACKET_SIZE);
  }
  return STATUS_PENDING;
}

NTSTATUS DeviceControl(PIRP Irp, PIO_STACK_LOCATION Sp) {
  ULONG in = Sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = Sp->Parameters.DeviceIoControl.OutputBufferLength;
  if (!IsCommandRequest(Sp->Parameters.DeviceIoControl.IoControlCode) || in != out)
    return Complete(Irp, STATUS_ILLEGAL_FUNCTION, 0);
  auto* packet = static_cast<CommandPacket*>(Irp->AssociatedIrp.SystemBuffer);
  if (in != COMMAND_PACKET_SIZE || !packet || packet->Version != COMMAND_PACKET_VERSION)
    return Complete(Irp, STATUS_SUCCESS, 0);  // another generation's packet stays untouched
  PFILE_OBJECT file = Sp->FileObject;
  if (CommandChangesState(packet) && !MayChangeState(Irp, file))
    return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  CommandRequester from = {OpenOf(file), Irp->Tail.Overlay.Caller};
  CallbackRecord record;
  if (packet->Command == core::MekWaitCallback &&
      OwnsHandle(from.Open, OwnedKind::Callback, packet->Payload.Word) &&
      GetCallbackRecord(packet->Payload.Word, &record))
    return StartWait(Irp, packet);
  return Complete(Irp, STATUS_SUCCESS, ExecuteDriveCommand(packet, in, &from));
}

}  // namespace

NTSTATUS CreateControlDevice(PDRIVER_OBJECT Driver) {
  if (controlDevice) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, CONTROL_DEVICE_NAME);
  PDEVICE_OBJECT device;
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(s)) return s;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  controlDevice = device;
  return STATUS_SUCCESS;
}

VOID DeleteControlDevice() {
  // The callbacks are gone by now, which woke every waiter; they need the lock to finish.
  for (ULONG i = 0; i < WAIT_DRAIN_STEPS && InterlockedCompareExchange(&runningWaits, 0, 0); ++i)
    ThreadSleep(WAIT_DRAIN_STEP_MS);
  ForgetAllControlOpens();
  if (!controlDevice) return;
  IoDeleteDevice(controlDevice);
  controlDevice = nullptr;
}

BOOLEAN IsControlDevice(PDEVICE_OBJECT Device) { return Device && Device == controlDevice; }

NTSTATUS ControlDeviceDispatch(PDEVICE_OBJECT, PIRP Irp) {
  SystemLockScope lock;
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PFILE_OBJECT file = sp->FileObject;
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE: {
      if (!file) return Complete(Irp, STATUS_SUCCESS, 0);
      ControlOpen* open = CreateControlOpen(Irp->Tail.Overlay.Caller);
      if (!open) return Complete(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      file->FsContext2 = open;
      return Complete(Irp, STATUS_SUCCESS, 0);
    }
    case IRP_MJ_CLEANUP:
      ReleaseControlOpen(OpenOf(file));
      return Complete(Irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      DeleteControlOpen(OpenOf(file));
      if (file) file->FsContext2 = nullptr;
      return Complete(Irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
      return DeviceControl(Irp, sp);
    default:
      return Complete(Irp, STATUS_ILLEGAL_FUNCTION, 0);
  }
}
