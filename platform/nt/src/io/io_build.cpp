// IRPs built by the I/O manager for kernel callers: device control and FSD requests.
#include <cstring>

#include "io/io_internal.h"

namespace nt {
namespace {

// A system buffer holding Length bytes, the first CopyLength of them from Source, the rest zero
// so that no stale pool reaches the caller.
PVOID NewSystemBuffer(ULONG Length, const void* Source, ULONG CopyLength) {
  // The buffer comes from pool, so it passes to the IRP, which frees it through
  // IRP_DEALLOCATE_BUFFER. CopyLength must not exceed Length, or the unsigned subtraction in the
  // memset would wrap. Both callers keep to this.
  auto* buf = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, Length, kSystemBufferTag));
  if (!buf) return nullptr;
  if (Source && CopyLength) std::memcpy(buf, Source, CopyLength);
  std::memset(buf + CopyLength, 0, Length - CopyLength);
  return buf;
}

// Shared core of the synchronous and asynchronous builders. It fills the next stack location, the
// one the target driver will see, and returns null for a bad argument or failed allocation, so
// callers can't tell the two apart. The IRP is not sent here.
PIRP BuildFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                     PLARGE_INTEGER StartingOffset, PIO_STATUS_BLOCK IoStatusBlock) {
  if (!DeviceObject) return nullptr;
  bool transfer = MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE;
  // Flush and shutdown carry no data, so they skip the transfer block below and leave the buffer,
  // length and offset arguments unused.
  if (!transfer && MajorFunction != IRP_MJ_FLUSH_BUFFERS && MajorFunction != IRP_MJ_SHUTDOWN)
    return nullptr;
  // A zero-length transfer may come with a null buffer; it gets no system buffer either.
  if (transfer && Length && !Buffer) return nullptr;
  PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = static_cast<UCHAR>(MajorFunction);
  if (transfer) {
    bool read = MajorFunction == IRP_MJ_READ;
    if ((DeviceObject->Flags & DO_BUFFERED_IO) && Length) {
      // A write copies the caller's data in now. A read starts from a zeroed buffer, so a driver
      // that fills 100 of 512 bytes exposes nothing in the other 412.
      PVOID buf = NewSystemBuffer(Length, read ? nullptr : Buffer, read ? 0 : Length);
      if (!buf) {
        // The IRP has not been sent yet, so it must be freed here by hand.
        IoFreeIrp(irp);
        return nullptr;
      }
      irp->AssociatedIrp.SystemBuffer = buf;
      // IRP_INPUT_OPERATION asks completion to copy the system buffer back to UserBuffer. A write
      // leaves it out, so the caller's data is not overwritten.
      irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (read ? IRP_INPUT_OPERATION : 0);
    }
    // Direct I/O would describe the buffer with an MDL; until those exist the driver gets the
    // caller's buffer as UserBuffer, as for neither-buffered devices.
    irp->UserBuffer = Buffer;
    irp->Tail.Overlay.UserBufferLength = Length;
    // The Read member is filled for writes too: Parameters is a union in which Read and Write have
    // the same layout.
    sp->Parameters.Read.Length = Length;
    // A null StartingOffset means offset 0.
    sp->Parameters.Read.ByteOffset.QuadPart = StartingOffset ? StartingOffset->QuadPart : 0;
  }
  // Completion writes the final status here, so the block must stay valid until the IRP completes.
  irp->UserIosb = IoStatusBlock;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  return irp;
}

}  // namespace
}  // namespace nt

using namespace nt;

// Builds a device control IRP for the caller to send. The caller's Event and IoStatusBlock are
// recorded in the IRP by address and must outlive the request.
NTKERNELAPI PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                               PVOID InputBuffer, ULONG InputBufferLength,
                                               PVOID OutputBuffer, ULONG OutputBufferLength,
                                               BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                               PIO_STATUS_BLOCK IoStatusBlock) {
  if (!DeviceObject) return nullptr;
  // A null buffer is accepted as long as its length is 0.
  if ((InputBufferLength && !InputBuffer) || (OutputBufferLength && !OutputBuffer)) return nullptr;
  PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  sp->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  sp->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  sp->Parameters.DeviceIoControl.IoControlCode = IoControlCode;

  // With METHOD_NEITHER the driver gets both caller addresses as they are: no system buffer is
  // made and nothing is copied.
  if (METHOD_FROM_CTL_CODE(IoControlCode) == METHOD_NEITHER) {
    sp->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    irp->UserBuffer = OutputBuffer;
  } else {
    // Buffered, and for now the direct methods too: one system buffer carries the input in
    // and the output back.
    ULONG size = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
    // The size is the larger of the two lengths because both directions share the buffer. With 8
    // bytes in and 32 out, 32 are allocated, 8 copied and 24 zeroed. With both lengths 0,
    // SystemBuffer stays unset.
    if (size) {
      PVOID buf = NewSystemBuffer(size, InputBuffer, InputBufferLength);
      if (!buf) {
        IoFreeIrp(irp);
        return nullptr;
      }
      irp->AssociatedIrp.SystemBuffer = buf;
      irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      // Copying back is requested only when the caller has room for output.
      if (OutputBufferLength) irp->Flags |= IRP_INPUT_OPERATION;
    }
    // Completion needs the caller's address as the destination of the copy back from the system
    // buffer.
    irp->UserBuffer = OutputBuffer;
    irp->Tail.Overlay.UserBufferLength = OutputBufferLength;
  }
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  return irp;
}

// Adds the caller's event to the common request. Completion signals it, which lets the caller wait
// after IoCallDriver returns STATUS_PENDING.
NTKERNELAPI PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject,
                                              PVOID Buffer, ULONG Length,
                                              PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                              PIO_STATUS_BLOCK IoStatusBlock) {
  PIRP irp = BuildFsdRequest(MajorFunction, DeviceObject, Buffer, Length, StartingOffset, IoStatusBlock);
  if (irp) irp->UserEvent = Event;
  return irp;
}

// No event is attached, so the caller has to learn of completion some other way, such as a
// completion routine.
NTKERNELAPI PIRP IoBuildAsynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject,
                                               PVOID Buffer, ULONG Length,
                                               PLARGE_INTEGER StartingOffset,
                                               PIO_STATUS_BLOCK IoStatusBlock) {
  return BuildFsdRequest(MajorFunction, DeviceObject, Buffer, Length, StartingOffset, IoStatusBlock);
}
