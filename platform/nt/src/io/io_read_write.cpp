// Reads and writes of file objects: fast I/O first, then an IRP.
#include <nt/io_fs.h>

#include "io/io_internal.h"

namespace {

// Both exported calls end in Transfer, which checks the arguments, settles the offset and first
// offers the request to the driver's fast I/O routine. If that is missing or declines, the same
// request goes out as an IRP and the calling thread waits until it is done. Either way the outcome
// is read from the status block, which starts out as success with zero bytes.
NTSTATUS Transfer(UCHAR Major, PFILE_OBJECT File, PVOID Buffer, ULONG Length, PLARGE_INTEGER Offset,
                  PIO_STATUS_BLOCK IoStatus) {
  IO_STATUS_BLOCK local = {};
  if (!IoStatus) IoStatus = &local;
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = 0;
  if (!File) return STATUS_INVALID_HANDLE;
  if (Length && !Buffer) return STATUS_INVALID_PARAMETER;
  bool read = Major == IRP_MJ_READ;
  if (read ? !File->ReadAccess : !File->WriteAccess) return STATUS_ACCESS_DENIED;
  LARGE_INTEGER offset;
  if (Offset) {
    offset = *Offset;
  } else if (File->Flags & FO_SYNCHRONOUS_IO) {
    // Without an explicit offset only a synchronous file object has a position to fall back on;
    // others are refused.
    offset = File->CurrentByteOffset;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
  PFAST_IO_DISPATCH fast = dev->DriverObject->FastIoDispatch;
  if (fast && (File->Flags & FO_CACHE_SUPPORTED) && File->PrivateCacheMap) {
    PFAST_IO_READ routine = read ? fast->FastIoRead : fast->FastIoWrite;
    // FALSE means the routine did not handle the request, so its status block is ignored and the
    // IRP path runs.
    if (routine && routine(File, &offset, Length, TRUE, 0, Buffer, IoStatus, dev)) return IoStatus->Status;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = IoBuildSynchronousFsdRequest(Major, dev, Buffer, Length, &offset, &done, IoStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  nt::IoAddFileToIrp(irp, File);
  // The event, the offset and perhaps the status block live on this stack, so a pending request
  // must finish before returning.
  if (IoCallDriver(dev, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return IoStatus->Status;
}

}  // namespace

NTKERNELAPI NTSTATUS NtReadFileObject(PFILE_OBJECT File, PVOID Buffer, ULONG Length, PLARGE_INTEGER Offset,
                                      PIO_STATUS_BLOCK IoStatus) {
  return Transfer(IRP_MJ_READ, File, Buffer, Length, Offset, IoStatus);
}

NTKERNELAPI NTSTATUS NtWriteFileObject(PFILE_OBJECT File, PVOID Buffer, ULONG Length, PLARGE_INTEGER Offset,
                                       PIO_STATUS_BLOCK IoStatus) {
  return Transfer(IRP_MJ_WRITE, File, Buffer, Length, Offset, IoStatus);
}
