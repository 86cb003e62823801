// Information, directory, flush and lock requests on open file objects, for the machine host.
#include <nt/loader.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "io/io_internal.h"

namespace {

// A request on the file's volume with its stack location set by Fill; waits for it.
template <typename FillStack>
NTSTATUS SendAndWait(PFILE_OBJECT File, UCHAR Major, UCHAR Minor, PULONG Returned, FillStack Fill) {
  // Zeroed before the first check, so each early return leaves a count of 0.
  if (Returned) *Returned = 0;
  if (!File) return STATUS_INVALID_HANDLE;
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
  // StackSize counts one location for each device from dev downwards. The sender takes none for
  // itself, since it only waits.
  PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  nt::IoAddFileToIrp(irp, File);
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  // The request is written to the next location, because IoCallDriver steps down to it and makes
  // it current for the first driver.
  sp->MajorFunction = Major;
  sp->MinorFunction = Minor;
  Fill(irp, sp);
  IO_STATUS_BLOCK iosb = {};
  // A file object with a Caller sends as user mode, others as kernel mode. Completion frees the
  // IRP, so only iosb may be read after this call.
  NTSTATUS s = nt::IoCallDriverAndWait(dev, irp, &iosb, File->Caller ? UserMode : KernelMode);
  if (Returned && NT_SUCCESS(s)) *Returned = static_cast<ULONG>(iosb.Information);
  return s;
}

}  // namespace

// Buffer itself serves as the system buffer, with no copy in between. It must stay valid until the
// request completes, which holds because SendAndWait does not return before that. A null Buffer
// with Length 0 is let through to the driver.
NTKERNELAPI NTSTATUS NtQueryInformationFileObject(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                                  ULONG Length, PULONG Returned) {
  if (Length && !Buffer) return STATUS_INVALID_PARAMETER;
  return SendAndWait(File, IRP_MJ_QUERY_INFORMATION, 0, Returned, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
    Irp->AssociatedIrp.SystemBuffer = Buffer;
    Sp->Parameters.QueryFile.Length = Length;
    Sp->Parameters.QueryFile.FileInformationClass = Class;
  });
}

NTKERNELAPI NTSTATUS NtSetInformationFileObject(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                                ULONG Length) {
  if (Length && !Buffer) return STATUS_INVALID_PARAMETER;
  return SendAndWait(File, IRP_MJ_SET_INFORMATION, 0, nullptr, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
    Irp->AssociatedIrp.SystemBuffer = Buffer;
    Sp->Parameters.SetFile.Length = Length;
    Sp->Parameters.SetFile.FileInformationClass = Class;
    Sp->Parameters.SetFile.FileObject = nullptr;
    // The flag is copied into the stack location as well as staying in the buffer. The length test
    // keeps the read inside Buffer: with Length 0, Buffer may be null and is not touched.
    if (Class == FileRenameInformation && Length >= sizeof(BOOLEAN))
      Sp->Parameters.SetFile.ReplaceIfExists = static_cast<PFILE_RENAME_INFORMATION>(Buffer)->ReplaceIfExists;
  });
}

NTKERNELAPI NTSTATUS NtQueryVolumeInformationFileObject(PFILE_OBJECT File, FS_INFORMATION_CLASS Class,
                                                        PVOID Buffer, ULONG Length, PULONG Returned) {
  // Only a null Buffer with a nonzero Length is caught here; whether Length suits Class is for the
  // driver to decide.
  if (Length && !Buffer) return STATUS_INVALID_PARAMETER;
  return SendAndWait(File, IRP_MJ_QUERY_VOLUME_INFORMATION, 0, Returned, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
    Irp->AssociatedIrp.SystemBuffer = Buffer;
    Sp->Parameters.QueryVolume.Length = Length;
    Sp->Parameters.QueryVolume.FsInformationClass = Class;
  });
}

NTKERNELAPI NTSTATUS NtSetVolumeInformationFileObject(PFILE_OBJECT File, FS_INFORMATION_CLASS Class,
                                                      PVOID Buffer, ULONG Length) {
  if (Length && !Buffer) return STATUS_INVALID_PARAMETER;
  return SendAndWait(File, IRP_MJ_SET_VOLUME_INFORMATION, 0, nullptr, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
    Irp->AssociatedIrp.SystemBuffer = Buffer;
    Sp->Parameters.SetVolume.Length = Length;
    Sp->Parameters.SetVolume.FsInformationClass = Class;
  });
}

// Unlike the information requests, this one hands the buffer over in UserBuffer and refuses a zero
// length outright. Mask is passed by pointer, so it too must outlive the request, which the wait
// ensures.
NTKERNELAPI NTSTATUS NtQueryDirectoryFileObject(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                                ULONG Length, PUNICODE_STRING Mask, UCHAR Flags,
                                                PULONG Returned) {
  if (!Buffer || !Length) return STATUS_INVALID_PARAMETER;
  return SendAndWait(File, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY, Returned,
                     [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
                       Irp->UserBuffer = Buffer;
                       // Other bits are dropped because nothing here fills the parameters they
                       // would refer to: Flags 0x07 reaches the driver as 0x03, without the bit
                       // that announces a file index.
                       Sp->Flags = Flags & (SL_RESTART_SCAN | SL_RETURN_SINGLE_ENTRY);
                       Sp->Parameters.QueryDirectory.Length = Length;
                       Sp->Parameters.QueryDirectory.FileName = Mask;
                       Sp->Parameters.QueryDirectory.FileInformationClass = Class;
                     });
}

NTKERNELAPI NTSTATUS NtFlushFileObject(PFILE_OBJECT File) {
  // A flush has no parameters, so Fill leaves the stack location as it is.
  return SendAndWait(File, IRP_MJ_FLUSH_BUFFERS, 0, nullptr, [](PIRP, PIO_STACK_LOCATION) {});
}

namespace {

// How often a request that may wait long asks whether it is still wanted: 250 ms, relative.
constexpr LONGLONG kAbandonPoll = -250 * 10000LL;

// The request is kept for its sender, which frees it: it may still cancel it until then.
NTSTATUS AbandonableCompleted(PDEVICE_OBJECT, PIRP, PVOID Context) {
  // The status makes IoCompleteRequest return at once, before FinishIrp, so the IRP is not freed
  // there. Once the event is set the sender may free the IRP and leave the frame that holds the
  // event, so neither may be touched after this line.
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a request that may wait for others (a change, a lock held elsewhere) and waits for it,
// asking Abandoned (optional) a few times a second; a request no longer wanted is cancelled.
template <typename FillStack>
NTSTATUS SendAbandonable(PFILE_OBJECT File, UCHAR Major, UCHAR Minor, PNT_WAIT_ABANDONED Abandoned, PVOID Context,
                         ULONG_PTR* Information, FillStack Fill) {
  // Unlike SendAndWait, this function owns the IRP until the end: it reads the result from the
  // packet and frees it itself. It returns only after completion, even when the request was
  // abandoned, so buffers and locals that Fill points to need to live only as long as the call.
  if (!File) return STATUS_INVALID_HANDLE;
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
  PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  nt::IoAddFileToIrp(irp, File);
  // IoCallDriverAndWait sets the thread for other requests; this one does not pass through it.
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = Major;
  sp->MinorFunction = Minor;
  Fill(irp, sp);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // All three conditions are TRUE, so the routine runs on success, error and cancellation alike;
  // otherwise the wait below might never end. It is stored in the next stack location and so must
  // be set before IoCallDriver moves on.
  IoSetCompletionRoutine(irp, AbandonableCompleted, &done, TRUE, TRUE, TRUE);
  // The return value is not needed: the event tells when the request is done, and the final status
  // is read from the IRP.
  IoCallDriver(dev, irp);
  for (;;) {
    LARGE_INTEGER poll;
    poll.QuadPart = kAbandonPoll;
    // Compared with STATUS_SUCCESS itself because STATUS_TIMEOUT also passes NT_SUCCESS. Without
    // Abandoned the wait has no limit, so the call below is reached only when Abandoned is set.
    if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, Abandoned ? &poll : nullptr) == STATUS_SUCCESS)
      break;
    if (Abandoned(Context)) {
      // Cancelling only asks the driver to finish early. The driver may still hold the IRP, the
      // event and the buffers, hence the second wait, without a limit. If the request finished
      // first, its real status is returned.
      IoCancelIrp(irp);
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      break;
    }
  }
  // Status and Information must be read before IoFreeIrp.
  NTSTATUS s = irp->IoStatus.Status;
  if (Information) *Information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  return s;
}

}  // namespace

NTKERNELAPI NTSTATUS NtNotifyChangeDirectoryFileObject(PFILE_OBJECT File, PVOID Buffer, ULONG Length,
                                                       ULONG CompletionFilter, BOOLEAN WatchTree, PULONG Returned,
                                                       PNT_WAIT_ABANDONED Abandoned, PVOID Context) {
  if (Returned) *Returned = 0;
  if (!Buffer || !Length) return STATUS_INVALID_PARAMETER;
  ULONG_PTR information = 0;
  NTSTATUS s = SendAbandonable(File, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_NOTIFY_CHANGE_DIRECTORY, Abandoned, Context,
                               &information, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
                                 Irp->UserBuffer = Buffer;
                                 Sp->Flags = WatchTree ? SL_WATCH_TREE : 0;
                                 Sp->Parameters.NotifyDirectory.Length = Length;
                                 Sp->Parameters.NotifyDirectory.CompletionFilter = CompletionFilter;
                               });
  // Clamped before narrowing to ULONG, so the caller never sees more than its buffer holds: 5000
  // reported for a Length of 4096 gives 4096.
  if (Returned && NT_SUCCESS(s)) *Returned = static_cast<ULONG>(std::min<ULONG_PTR>(information, Length));
  return s;
}

NTKERNELAPI NTSTATUS NtLockFileObject(PFILE_OBJECT File, UCHAR Minor, LONGLONG Offset, LONGLONG Length, ULONG Key,
                                      UCHAR Flags, PNT_WAIT_ABANDONED Abandoned, PVOID Context) {
  // Only a single lock or a single unlock is accepted, as the other minor functions take different
  // parameters.
  if (Minor != IRP_MN_LOCK && Minor != IRP_MN_UNLOCK_SINGLE) return STATUS_INVALID_PARAMETER;
  // The stack location takes a pointer to the length, not the value. This local is good enough
  // because SendAbandonable returns only after completion.
  LARGE_INTEGER length;
  length.QuadPart = Length;
  return SendAbandonable(File, IRP_MJ_LOCK_CONTROL, Minor, Abandoned, Context, nullptr,
                         [&](PIRP, PIO_STACK_LOCATION Sp) {
                           // The flags mean something only for a lock, so an unlock sends 0. A
                           // lock without SL_FAIL_IMMEDIATELY may wait for another holder, which
                           // is where Abandoned matters.
                           Sp->Flags = Minor == IRP_MN_LOCK ? (Flags & (SL_FAIL_IMMEDIATELY | SL_EXCLUSIVE_LOCK)) : 0;
                           Sp->Parameters.LockControl.Length = &length;
                           Sp->Parameters.LockControl.Key = Key;
                           Sp->Parameters.LockControl.ByteOffset.QuadPart = Offset;
                         });
}

namespace {

// A buffered control request of a program, sent with a buffer of the sender's own: the request
// may end cancelled while the driver still holds it.
NTSTATUS SendBufferedControl(PFILE_OBJECT File, UCHAR Major, UCHAR Minor, ULONG Code, PVOID In, ULONG InLen,
                             PVOID Out, ULONG OutLen, PULONG Returned, PNT_WAIT_ABANDONED Abandoned,
                             PVOID Context) {
  if (Returned) *Returned = 0;
  NTSTATUS checked = nt::IoCheckDeviceControlCall(File, Code, In, InLen, Out, OutLen);
  if (!NT_SUCCESS(checked)) return checked;
  // One buffer serves both directions, so it takes the larger size. It starts zeroed: with InLen
  // 16 and OutLen 64, bytes 16 to 63 are 0 and not stale memory if the driver leaves them
  // unwritten.
  std::vector<UCHAR> system(std::max(InLen, OutLen));
  if (InLen) std::memcpy(system.data(), In, InLen);
  ULONG_PTR information = 0;
  NTSTATUS s = SendAbandonable(File, Major, Minor, Abandoned, Context, &information,
                               [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
                                 Irp->AssociatedIrp.SystemBuffer = system.empty() ? nullptr : system.data();
                                 // Both requests keep their lengths and code in the same places.
                                 Sp->Parameters.DeviceIoControl.IoControlCode = Code;
                                 Sp->Parameters.DeviceIoControl.InputBufferLength = InLen;
                                 Sp->Parameters.DeviceIoControl.OutputBufferLength = OutLen;
                               });
  // The top two bits are the severity: 0x80000005 gives 2, a warning, and its partial data is
  // copied; 0xC0000001 gives 3 and Out stays untouched.
  if ((static_cast<ULONG>(s) >> 30) != 3) {  // success, information or warning: the data came
    // The limit is OutLen, not the size of system, which may be larger when InLen exceeds OutLen.
    ULONG n = static_cast<ULONG>(std::min<ULONG_PTR>(information, OutLen));
    if (n) std::memcpy(Out, system.data(), n);
    if (Returned) *Returned = n;
  }
  return s;
}

// SendBufferedControl writes the DeviceIoControl fields for both major functions. These checks
// stop the build if a file system would find its code or lengths elsewhere.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) ==
              offsetof(IO_STACK_LOCATION, Parameters.FileSystemControl.FsControlCode));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.InputBufferLength) ==
              offsetof(IO_STACK_LOCATION, Parameters.FileSystemControl.InputBufferLength));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.OutputBufferLength) ==
              offsetof(IO_STACK_LOCATION, Parameters.FileSystemControl.OutputBufferLength));

}  // namespace

NTKERNELAPI NTSTATUS NtDeviceIoControlAbandonable(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                                                  ULONG OutLen, PULONG Returned, PNT_WAIT_ABANDONED Abandoned,
                                                  PVOID Context) {
  // The other transfer methods do not use a private copy for both directions, so they take the
  // ordinary call, which cannot be abandoned. So does a call without Abandoned.
  if (!Abandoned || METHOD_FROM_CTL_CODE(Code) != METHOD_BUFFERED)
    return NtDeviceIoControl(File, Code, In, InLen, Out, OutLen, Returned);
  return SendBufferedControl(File, IRP_MJ_DEVICE_CONTROL, 0, Code, In, InLen, Out, OutLen, Returned, Abandoned,
                             Context);
}

NTKERNELAPI NTSTATUS NtFsControlAbandonable(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                                            ULONG OutLen, PULONG Returned, PNT_WAIT_ABANDONED Abandoned,
                                            PVOID Context) {
  // The file-system controls programs send carry their data in the request.
  if (METHOD_FROM_CTL_CODE(Code) != METHOD_BUFFERED) {
    // SendBufferedControl would zero the count, but it is not reached on this path.
    if (Returned) *Returned = 0;
    return STATUS_NOT_SUPPORTED;
  }
  // A null Abandoned is accepted here and simply means waiting without a limit.
  return SendBufferedControl(File, IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, Code, In, InLen, Out, OutLen,
                             Returned, Abandoned, Context);
}
