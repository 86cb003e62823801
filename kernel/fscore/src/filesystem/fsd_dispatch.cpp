// Entry of every file-system request on the core's volumes: the request is wrapped in a
// context, run on the caller's thread where it may block, and otherwise posted to the critical
// work queue, at most MAX_POSTED_PER_VOLUME per volume with the rest in the volume's overflow
// queue. Raised statuses end here and become completion, a post, a verify or a pop-up.
#include "control/control_device.h"
#include "filesystem/fs_request.h"

namespace {

// Each handler takes over the request and its context, and may also leave by raising, which
// RunOnce catches. A major function with no handler here is completed on the spot, so the caller
// gets a final status.
NTSTATUS CallHandler(IrpContext* C, PIRP Irp) {
  switch (C->MajorFunction) {
    case IRP_MJ_CREATE: return FsCreate(C, Irp);
    case IRP_MJ_CLOSE: return FsClose(C, Irp);
    case IRP_MJ_READ: return FsRead(C, Irp);
    case IRP_MJ_WRITE: return FsWrite(C, Irp);
    case IRP_MJ_FILE_SYSTEM_CONTROL: return FsFileSystemControl(C, Irp);
    case IRP_MJ_QUERY_INFORMATION: return FsQueryInformation(C, Irp);
    case IRP_MJ_SET_INFORMATION: return FsSetInformation(C, Irp);
    case IRP_MJ_QUERY_EA: return FsQueryEa(C, Irp);
    case IRP_MJ_SET_EA: return FsSetEa(C, Irp);
    case IRP_MJ_FLUSH_BUFFERS: return FsFlushBuffers(C, Irp);
    case IRP_MJ_QUERY_VOLUME_INFORMATION: return FsQueryVolumeInformation(C, Irp);
    case IRP_MJ_SET_VOLUME_INFORMATION: return FsSetVolumeInformation(C, Irp);
    case IRP_MJ_DIRECTORY_CONTROL: return FsDirectoryControl(C, Irp);
    case IRP_MJ_LOCK_CONTROL: return FsLockControl(C, Irp);
    case IRP_MJ_DEVICE_CONTROL: return FsDeviceControl(C, Irp);
    case IRP_MJ_CLEANUP: return FsCleanup(C, Irp);
    case IRP_MJ_PNP: return FsPnp(C, Irp);
    default:
      CompleteRequest(C, Irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// The MDL of a cached MDL transfer goes back to the cache manager.
NTSTATUS CompleteMdl(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (C->MajorFunction == IRP_MJ_READ) {
    CcMdlReadComplete(sp->FileObject, Irp->MdlAddress);
  } else if (C->MajorFunction == IRP_MJ_WRITE) {
    CcMdlWriteComplete(sp->FileObject, &sp->Parameters.Write.ByteOffset, Irp->MdlAddress);
    Irp->IoStatus.Status = STATUS_SUCCESS;
  } else {
    // RunOnce comes here only after IsMdlCompletion accepted the request, and that admits reads
    // and writes alone. Any other major means the two functions no longer agree.
    KeBugCheckEx(FILE_SYSTEM_BUGCHECK, C->MajorFunction, 0, 0, 0);
  }
  // The cache manager has taken the MDL back. Left in the request, it would be freed a second time
  // by the I/O manager at completion.
  Irp->MdlAddress = nullptr;
  CompleteRequest(C, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

// The minor code is tested as a bit mask: IRP_MN_COMPLETE is 4 and IRP_MN_MDL is 2, so a
// completion with minor 6 matches, while a plain MDL read with minor 2 goes to the normal handler.
BOOLEAN IsMdlCompletion(const IrpContext* C) {
  return (C->MajorFunction == IRP_MJ_READ || C->MajorFunction == IRP_MJ_WRITE) &&
         (C->MinorFunction & IRP_MN_COMPLETE);
}

// Runs the handler once; a raise is processed as the dispatcher's exception handler would.
NTSTATUS RunOnce(IrpContext* C, PIRP Irp) {
  try {
    return IsMdlCompletion(C) ? CompleteMdl(C, Irp) : CallHandler(C, Irp);
  } catch (NtStatusException& e) {
    EXCEPTION_POINTERS p = e.Pointers();
    // Called for its effects, as the catch is already taken and the answer does not matter: it
    // stores the status in the context, from where the next line reads it, and stops the system on
    // an unexpected one.
    ExceptionFilter(C, &p);
    return ProcessException(C, Irp, C->ExceptionStatus);
  }
}

// Looks first at the thread that issued the request, then at the current one, which differs once
// the request runs on a worker. Reading clears the slot, so a later error cannot pick up an old
// device. Null when neither thread has one.
PDEVICE_OBJECT DeviceToVerify(PIRP Irp) {
  PDEVICE_OBJECT d = Irp->Tail.Overlay.Thread ? IoGetDeviceToVerify(Irp->Tail.Overlay.Thread)
                                              : nullptr;
  if (d) {
    IoSetDeviceToVerify(Irp->Tail.Overlay.Thread, nullptr);
    return d;
  }
  d = IoGetDeviceToVerify(PsGetCurrentThread());
  if (d) IoSetDeviceToVerify(PsGetCurrentThread(), nullptr);
  return d;
}

NTSTATUS ProcessOnce(IrpContext* C, PIRP Irp, NTSTATUS Code) {
  // A nested request, writes excepted, hands its status straight back with no post, verify or
  // pop-up here.
  if (!(C->Flags & IRP_CONTEXT_TOP_LEVEL) && C->MajorFunction != IRP_MJ_WRITE) {
    CompleteRequest(C, Irp, Code);
    return Code;
  }
  // A verify does I/O of its own and cannot run at APC_LEVEL, so it moves to a worker thread.
  // STATUS_CANT_WAIT is posted only when the context demands it; otherwise it is returned, and the
  // dispatch loops run the request again.
  if ((Code == STATUS_CANT_WAIT && (C->Flags & IRP_CONTEXT_FORCE_POST)) ||
      (Code == STATUS_VERIFY_REQUIRED && KeGetCurrentIrql() >= APC_LEVEL))
    Code = PostRequest(C, Irp);
  // After a post the worker may already have finished the request, so neither the context nor the
  // IRP may be touched.
  if (Code == STATUS_PENDING || Code == STATUS_CANT_WAIT) return Code;
  C->Flags &= ~IRP_CONTEXT_MORE_PROCESSING;
  if (Irp) Irp->IoStatus.Status = Code;
  if (Code == STATUS_VERIFY_REQUIRED) {
    PDEVICE_OBJECT d = Irp ? DeviceToVerify(Irp) : nullptr;
    if (!d) {
      CompleteRequest(C, Irp, STATUS_DRIVER_INTERNAL_ERROR);
      return STATUS_DRIVER_INTERNAL_ERROR;
    }
    return PerformVerify(C, Irp, d);
  }
  if (Irp && IsUserInducedStatus(Code) && !(C->Flags & IRP_CONTEXT_DISABLE_POPUPS)) {
    PDEVICE_OBJECT d = DeviceToVerify(Irp);
    if (d) {
      // The pop-up takes over the IRP and finishes it later, so it is marked pending first, and
      // only the context is cleaned up here. Without a recorded device the request is simply
      // completed with its error.
      IoMarkIrpPending(Irp);
      PFILE_OBJECT f = IoGetCurrentIrpStackLocation(Irp)->FileObject;
      IoRaiseHardError(Irp, f ? f->Vpb : nullptr, d);
      CleanupIrpContext(C, FALSE);
      return STATUS_PENDING;
    }
  }
  CompleteRequest(C, Irp, Code);
  return Code;
}

}  // namespace

LONG ExceptionFilter(IrpContext* C, PEXCEPTION_POINTERS Pointers) {
  const EXCEPTION_RECORD* r = Pointers->ExceptionRecord;
  NTSTATUS code = r->ExceptionCode;
  constexpr ULONG IN_PAGE_STATUS_PARAMETER = 2;
  // A failed page-in carries the real I/O status as its third parameter, which says more than the
  // general in-page error.
  if (code == STATUS_IN_PAGE_ERROR && r->NumberParameters > IN_PAGE_STATUS_PARAMETER)
    code = static_cast<NTSTATUS>(r->ExceptionInformation[IN_PAGE_STATUS_PARAMETER]);
  if (C) {
    // Zero means no status is recorded yet. The first one wins: a later raise leaves it alone and
    // skips the check below, so whoever reuses a context must reset the field first.
    if (C->ExceptionStatus == 0) {
      C->ExceptionStatus = code;
    } else {
      return EXCEPTION_EXECUTE_HANDLER;
    }
  }
  if (!FsRtlIsNtstatusExpected(code))
    KeBugCheckEx(FILE_SYSTEM_BUGCHECK, reinterpret_cast<ULONG_PTR>(r), 0,
                 reinterpret_cast<ULONG_PTR>(r->ExceptionAddress), static_cast<ULONG>(code));
  return EXCEPTION_EXECUTE_HANDLER;
}

NTSTATUS ProcessException(IrpContext* C, PIRP Irp, NTSTATUS Code) {
  if (!C) {
    if (Irp) {
      Irp->IoStatus.Status = Code;
      IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
    }
    return Code;
  }
  // Handling a status can raise too, for instance when posting fails to lock the caller's buffer.
  // The new status then replaces the old one and is handled in turn, until a pass returns.
  for (;;) {
    try {
      return ProcessOnce(C, Irp, C->ExceptionStatus ? C->ExceptionStatus : Code);
    } catch (NtStatusException& e) {
      EXCEPTION_POINTERS p = e.Pointers();
      // Without this reset the filter would keep the old status, and the next pass would repeat
      // the step that just raised.
      C->ExceptionStatus = 0;
      ExceptionFilter(C, &p);
    }
  }
}

NTSTATUS FsdDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (IsControlDevice(DeviceObject)) return ControlDeviceDispatch(DeviceObject, Irp);
  FsRtlEnterFileSystem();
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // A request with no file object, such as a mount, is taken as one that may block.
  BOOLEAN canWait = sp->FileObject ? IoIsOperationSynchronous(Irp) : TRUE;
  ThreadContext thread;
  IrpContext* c = nullptr;
  NTSTATUS status;
  try {
    c = CreateIrpContext(Irp, canWait);
  } catch (NtStatusException& e) {
    // With no context there is nothing to post or retry, so the IRP is completed directly with the
    // raised status.
    status = ProcessException(nullptr, Irp, e.Status());
    FsRtlExitFileSystem();
    return status;
  }
  SetThreadContext(c, &thread);
  for (;;) {
    status = RunOnce(c, Irp);
    if (status != STATUS_CANT_WAIT) break;
    // Neither completed nor posted: run again on this thread with the same context.
    c->Flags |= IRP_CONTEXT_MORE_PROCESSING;
    CleanupIrpContext(c, FALSE);
    c->ExceptionStatus = 0;
  }
  FsRtlExitFileSystem();
  return status;
}

namespace {

// A create that is posted or waits for an oplock break lets go of the Fcb it was opening; the
// rerun finds or makes it again.
VOID TearDownCreateTarget(IrpContext* C) {
  if (C->MajorFunction != IRP_MJ_CREATE || !C->TeardownFcb) return;
  Fcb* f = *C->TeardownFcb;
  BOOLEAN removed = FALSE;
  TeardownStructures(C, f, &removed);
  // A removed Fcb took its resource with it; one that survives is still held by the create and
  // must be released.
  if (!removed) ExReleaseResourceLite(&f->Nonpaged->FcbResource);
  *C->TeardownFcb = nullptr;
  // Makes a second call harmless: OplockComplete may come after PrePostIrp has already done this.
  C->TeardownFcb = nullptr;
}

}  // namespace

// Must run on the requesting thread, since the user's buffer address means nothing in a worker's
// process.
VOID PrePostIrp(PVOID Context, PIRP Irp) {
  auto* c = static_cast<IrpContext*>(Context);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  TearDownCreateTarget(c);
  if (c->MajorFunction == IRP_MJ_READ && !(c->MinorFunction & IRP_MN_MDL))
    LockUserBuffer(c, Irp, IoWriteAccess, sp->Parameters.Read.Length);
  else if (c->MajorFunction == IRP_MJ_WRITE && !(c->MinorFunction & IRP_MN_MDL))
    LockUserBuffer(c, Irp, IoReadAccess, sp->Parameters.Write.Length);
  else if (c->MajorFunction == IRP_MJ_DIRECTORY_CONTROL && c->MinorFunction == IRP_MN_QUERY_DIRECTORY)
    LockUserBuffer(c, Irp, IoWriteAccess, sp->Parameters.QueryDirectory.Length);
  c->Flags |= IRP_CONTEXT_MORE_PROCESSING;
  CleanupIrpContext(c, TRUE);
  // Marked last, because locking the buffer may raise, and the request is then still completed on
  // the caller's thread.
  IoMarkIrpPending(Irp);
}

namespace {

VOID AddToWorkQueue(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->FileObject) {
    auto* v = static_cast<VolumeDeviceObject*>(sp->DeviceObject->DeviceExtension);
    KIRQL irql;
    KeAcquireSpinLock(&v->OverflowQueueSpinLock, &irql);
    // At the limit the context waits, linked through its own work item, until a worker of this
    // volume picks it up in FspDispatch. Requests without a file object are not counted, here or
    // there.
    if (v->PostedRequestCount >= MAX_POSTED_PER_VOLUME) {
      ListInsertTail(&v->OverflowQueue, &C->WorkQueueItem.List);
      ++v->OverflowQueueCount;
      KeReleaseSpinLock(&v->OverflowQueueSpinLock, irql);
      return;
    }
    ++v->PostedRequestCount;
    KeReleaseSpinLock(&v->OverflowQueueSpinLock, irql);
  }
  ExInitializeWorkItem(&C->WorkQueueItem, FspDispatch, C);
  // From here the worker may run and free the context at any moment.
  ExQueueWorkItem(&C->WorkQueueItem, CriticalWorkQueue);
}

}  // namespace

NTSTATUS PostRequest(IrpContext* C, PIRP Irp) {
  PrePostIrp(C, Irp);
  AddToWorkQueue(C, Irp);
  return STATUS_PENDING;
}

VOID OplockComplete(PVOID Context, PIRP Irp) {
  auto* c = static_cast<IrpContext*>(Context);
  // Only error severity, 0xC0000000 and up, ends the request; a warning still lets it run.
  if (NT_ERROR(Irp->IoStatus.Status)) {
    CompleteRequest(c, Irp, Irp->IoStatus.Status);
    return;
  }
  TearDownCreateTarget(c);
  AddToWorkQueue(c, Irp);
}

VOID FspDispatch(PVOID Context) {
  auto* c = static_cast<IrpContext*>(Context);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(c->Irp);
  // Read before the first request runs, as its completion frees the IRP. It stays right for later
  // rounds, which take requests from the same volume's queue.
  VolumeDeviceObject* volume =
      sp->FileObject ? static_cast<VolumeDeviceObject*>(sp->DeviceObject->DeviceExtension) : nullptr;
  while (c) {
    PIRP irp = c->Irp;
    c->Flags |= IRP_CONTEXT_IN_FSP | IRP_CONTEXT_TOP_LEVEL_CORE | IRP_CONTEXT_TOP_LEVEL |
                IRP_CONTEXT_WAIT;
    FsRtlEnterFileSystem();
    ThreadContext thread;
    SetThreadContext(c, &thread);
    for (;;) {
      // The status that caused the post may still be recorded, and would hide a new one.
      c->ExceptionStatus = 0;
      irp->IoStatus.Status = STATUS_SUCCESS;
      irp->IoStatus.Information = 0;
      // A close is never posted: its queued form runs through the close worker.
      NTSTATUS s = c->MajorFunction == IRP_MJ_CLOSE ? STATUS_SUCCESS : RunOnce(c, irp);
      if (s != STATUS_CANT_WAIT) break;
      c->Flags |= IRP_CONTEXT_MORE_PROCESSING;
      CleanupIrpContext(c, FALSE);
    }
    FsRtlExitFileSystem();
    if (!volume) return;
    // The count drops under the same lock that guards the overflow queue, so a request queued
    // behind a full count always finds a worker that will run it.
    KIRQL irql;
    KeAcquireSpinLock(&volume->OverflowQueueSpinLock, &irql);
    // A waiting request inherits this worker's place, so the count stays as it is: with 2 posted
    // and 1 waiting, 2 stay posted and 0 wait. With none waiting, the count falls to 1 and the
    // worker ends.
    PLIST_ENTRY next = ListRemoveHead(&volume->OverflowQueue);
    if (next) {
      --volume->OverflowQueueCount;
      c = FS_CONTAINING(next, IrpContext, WorkQueueItem.List);
    } else {
      InterlockedDecrement(reinterpret_cast<LONG volatile*>(&volume->PostedRequestCount));
      c = nullptr;
    }
    KeReleaseSpinLock(&volume->OverflowQueueSpinLock, irql);
  }
}
