// IRPs: allocation, passing down a device stack, completion upward, cancellation.
#include <cstdlib>
#include <cstring>

#include <nt/mm.h>

#include "io/io_internal.h"

namespace nt {

namespace {

constexpr ULONG kNoMoreIrpStackLocations = 0x35;
constexpr ULONG kMultipleIrpCompleteRequests = 0x44;

KSPIN_LOCK cancelLock = 0;

// Narrower than !NT_SUCCESS: a warning such as 0x80000005 has severity 2 and is not an error here,
// so its data is still copied back.
bool IsError(NTSTATUS S) { return (static_cast<ULONG>(S) >> 30) == 3; }

// What a finished stack location keeps: only whether an error went through it.
void ClearStackLocation(PIO_STACK_LOCATION Sp) {
  Sp->MinorFunction = 0;
  Sp->Flags = 0;
  // Dropping the invoke bits also keeps an old completion routine from being wanted again.
  Sp->Control &= SL_ERROR_RETURNED;
  std::memset(&Sp->Parameters, 0, sizeof(Sp->Parameters));
  Sp->FileObject = nullptr;
}

// The cancel condition is separate from the status: a cancelled IRP that still succeeds calls a
// routine registered only for cancellation.
bool RoutineWanted(PIRP Irp, PIO_STACK_LOCATION Sp) {
  if (!Sp->CompletionRoutine) return false;
  NTSTATUS s = Irp->IoStatus.Status;
  return (NT_SUCCESS(s) && (Sp->Control & SL_INVOKE_ON_SUCCESS)) ||
         (!NT_SUCCESS(s) && (Sp->Control & SL_INVOKE_ON_ERROR)) ||
         (Irp->Cancel && (Sp->Control & SL_INVOKE_ON_CANCEL));
}

// The I/O manager's own part of completion, once every stack location has let go.
void FinishIrp(PIRP Irp) {
  NTSTATUS status = Irp->IoStatus.Status;
  if ((Irp->Flags & IRP_BUFFERED_IO) && (Irp->Flags & IRP_INPUT_OPERATION) && !IsError(status) &&
      Irp->UserBuffer && Irp->AssociatedIrp.SystemBuffer) {
    ULONG_PTR n = Irp->IoStatus.Information;
    // Information comes from the driver and may exceed the caller's buffer, so the copy is cut to
    // UserBufferLength.
    if (n > Irp->Tail.Overlay.UserBufferLength) n = Irp->Tail.Overlay.UserBufferLength;
    std::memcpy(Irp->UserBuffer, Irp->AssociatedIrp.SystemBuffer, n);
  }
  PFILE_OBJECT file = Irp->Tail.Overlay.OriginalFileObject;
  if (file && (Irp->Flags & IRP_SYNCHRONOUS_API)) file->FinalStatus = status;
  // The result must be stored before the event is set, because the waiter reads it as soon as it
  // wakes.
  if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
  // MDLs that drivers attached to the request go with it (paging I/O keeps the pager's own).
  if (!(Irp->Flags & IRP_PAGING_IO)) {
    for (PMDL m = Irp->MdlAddress, next; m; m = next) {
      // Saved first, since IoFreeMdl ends the life of m.
      next = m->Next;
      if (m->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(m);
      IoFreeMdl(m);
    }
    Irp->MdlAddress = nullptr;
  }
  // The waiter may leave as soon as the event is set: nothing of its frame is touched after.
  if (Irp->UserEvent) {
    KeSetEvent(Irp->UserEvent, 0, FALSE);
  } else if (file) {
    // The file object's event is signalled only when the request brought no event of its own.
    KeSetEvent(&file->Event, 0, FALSE);
  }
  IoFreeIrp(Irp);
}

}  // namespace

PIRP IoAllocateIrpMustSucceed(CCHAR StackSize) {
  if (StackSize < 0) StackSize = 0;
  USHORT size = IoSizeOfIrp(StackSize);
  auto* irp = static_cast<PIRP>(std::malloc(size));
  // Callers have no failure path, so running out of memory stops the machine instead of returning
  // null.
  if (!irp) KeBugCheckEx(0x41 /* MUST_SUCCEED_POOL_EMPTY */, size, 0, 0, 0);
  IoInitializeIrp(irp, size, StackSize);
  // Set after IoInitializeIrp, which zeroes the packet. IoFreeIrp relies on this flag to choose
  // free over the pool routine.
  irp->AllocationFlags = IRP_ALLOCATED_MUST_SUCCEED;
  return irp;
}

}  // namespace nt

using namespace nt;

NTKERNELAPI VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  std::memset(Irp, 0, PacketSize);
  Irp->Type = IO_TYPE_IRP;
  Irp->Size = PacketSize;
  Irp->StackCount = StackSize;
  // A new IRP stands one above its top location. With StackSize 3 CurrentLocation is 4 and the
  // pointer is just past the last entry; the first IoCallDriver moves both to location 3.
  Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

NTKERNELAPI PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
  (void)ChargeQuota;
  if (StackSize < 0) return nullptr;
  USHORT size = IoSizeOfIrp(StackSize);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
  if (!irp) return nullptr;
  IoInitializeIrp(irp, size, StackSize);
  return irp;
}

NTKERNELAPI VOID IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  // Initialisation wipes the flags, but IoFreeIrp still has to know where the memory came from.
  UCHAR allocation = Irp->AllocationFlags;
  IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
  Irp->AllocationFlags = allocation;
  Irp->IoStatus.Status = Status;
}

NTKERNELAPI VOID IoFreeIrp(PIRP Irp) {
  if (!Irp) return;
  if (Irp->Type != IO_TYPE_IRP) KeBugCheckEx(kMultipleIrpCompleteRequests, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
  if ((Irp->Flags & IRP_DEALLOCATE_BUFFER) && Irp->AssociatedIrp.SystemBuffer) {
    ExFreePoolWithTag(Irp->AssociatedIrp.SystemBuffer, 0);
  }
  // Clearing the type lets the checks here and in IoCompleteRequest notice a packet used again
  // after it was freed, as long as the memory has not been reused.
  Irp->Type = 0;
  if (Irp->AllocationFlags & IRP_ALLOCATED_MUST_SUCCEED) {
    std::free(Irp);
  } else {
    ExFreePoolWithTag(Irp, kIrpTag);
  }
}

NTKERNELAPI NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // With StackSize 2 the location goes from 3 to 2 to 1; a third call reaches 0 and stops the
  // machine before writing outside the stack.
  Irp->CurrentLocation--;
  if (Irp->CurrentLocation <= 0) {
    KeBugCheckEx(kNoMoreIrpStackLocations, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
  }
  Irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  sp->DeviceObject = DeviceObject;
  // MajorFunction indexes the driver's dispatch table, so a value beyond its end is failed without
  // a lookup.
  if (sp->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) return IoInvalidDeviceRequest(DeviceObject, Irp);
  return DeviceObject->DriverObject->MajorFunction[sp->MajorFunction](DeviceObject, Irp);
}

NTKERNELAPI VOID IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  (void)PriorityBoost;
  if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation > Irp->StackCount + 1) {
    KeBugCheckEx(kMultipleIrpCompleteRequests, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
  }
  // STATUS_PENDING means still in progress and cannot be a final status.
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    KeBugCheckEx(kMultipleIrpCompleteRequests, reinterpret_cast<ULONG_PTR>(Irp), STATUS_PENDING, 0, 0);
  }
  // sp is the location being finished, while the IRP's current location runs one ahead. For
  // StackCount 2 completed at location 1, the loop handles location 1 with 2 current, then
  // location 2 with 3 current, where there is no device above, and then calls FinishIrp.
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
  for (; Irp->CurrentLocation <= Irp->StackCount + 1;
       ++sp, Irp->CurrentLocation++, Irp->Tail.Overlay.CurrentStackLocation++) {
    Irp->PendingReturned = (sp->Control & SL_PENDING_RETURNED) != 0;
    if (!NT_SUCCESS(Irp->IoStatus.Status)) sp->Control |= SL_ERROR_RETURNED;
    if (RoutineWanted(Irp, sp)) {
      PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
      PVOID context = sp->Context;
      ClearStackLocation(sp);
      // The routine runs on behalf of the layer above, whose location is now current.
      PDEVICE_OBJECT dev = Irp->CurrentLocation == Irp->StackCount + 1
                               ? nullptr
                               : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      // The routine may have freed the IRP or sent it down again, so nothing may touch it after
      // this status. If the IRP was kept, a later IoCompleteRequest resumes from the layer above.
      if (routine(dev, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else {
      // Without a routine the layer above sees the pending state as if it had marked it.
      if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) IoMarkIrpPending(Irp);
      ClearStackLocation(sp);
    }
  }
  FinishIrp(Irp);
}

NTKERNELAPI VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&cancelLock, Irql); }

NTKERNELAPI VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&cancelLock, Irql); }

NTKERNELAPI BOOLEAN IoCancelIrp(PIRP Irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  Irp->Cancel = TRUE;
  // Swapping the routine out under the cancel lock ensures that only one party gets it. Without a
  // routine the result is FALSE, yet Cancel stays set for the driver to see.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine releases the cancel lock itself, with the IRQL saved here.
  Irp->CancelIrql = irql;
  // TRUE means the routine was called, not that the request has completed.
  routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
  return TRUE;
}

namespace nt {

NTSTATUS IoCallDriverAndWait(PDEVICE_OBJECT Device, PIRP Irp, PIO_STATUS_BLOCK IoStatus, KPROCESSOR_MODE Mode) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  Irp->UserEvent = &done;
  Irp->UserIosb = &iosb;
  Irp->RequestorMode = Mode;
  Irp->Tail.Overlay.Thread = KeGetCurrentThread();
  // Any other return means completion has already filled iosb. FinishIrp has freed the IRP by the
  // time the wait ends, so only the local copy is used below.
  if (IoCallDriver(Device, Irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  if (IoStatus) *IoStatus = iosb;
  return iosb.Status;
}

}  // namespace nt

NTKERNELAPI NTSTATUS NtCallDriverAndWait(PDEVICE_OBJECT Device, PIRP Irp, PIO_STATUS_BLOCK IoStatus) {
  return nt::IoCallDriverAndWait(Device, Irp, IoStatus, KernelMode);
}
