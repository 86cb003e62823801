// Commands a class sends down its stack, and what their SRB status and sense data mean for
// the requests above.
#include <nt/loader.h>

#include <cstring>

#include "class_device.h"

namespace storage {
namespace {

constexpr UCHAR kKeyNotReady = 0x02, kKeyMediumError = 0x03, kKeyHardwareError = 0x04,
                kKeyIllegalRequest = 0x05, kKeyUnitAttention = 0x06, kKeyDataProtect = 0x07;

// Sends an IRP_MJ_SCSI with the SRB to Target and waits; the IRP's status.
NTSTATUS CallWithSrb(PDEVICE_OBJECT Target, PSCSI_REQUEST_BLOCK Srb) {
  PIRP irp = IoAllocateIrp(Target->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = Srb;
  Srb->OriginalRequest = irp;
  // The wait is essential: the SRB, and the sense buffer it may point to, live on the callers'
  // stacks.
  return NtCallDriverAndWait(Target, irp, nullptr);
}

// PollOnce depends on the split for a drive that is not ready: it takes STATUS_DEVICE_NOT_READY as
// a medium being present and STATUS_NO_MEDIA_IN_DEVICE as none.
NTSTATUS StatusFromSense(const CdbOutcome& O) {
  switch (O.SenseKey()) {
    case kKeyNotReady:
      return O.Asc() == 0x3A ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_DEVICE_NOT_READY;
    case kKeyMediumError:
      return STATUS_DEVICE_DATA_ERROR;
    case kKeyIllegalRequest:
      if (O.Asc() == 0x21) return STATUS_NONEXISTENT_SECTOR;
      if (O.Asc() == 0x53) return STATUS_DEVICE_BUSY;  // medium removal prevented
      return STATUS_INVALID_DEVICE_REQUEST;
    case kKeyUnitAttention:
      // SendCdb resends on unit attention, so its callers see this status only when the attention
      // outlasts the retries.
      return STATUS_VERIFY_REQUIRED;
    case kKeyDataProtect:
      return STATUS_MEDIA_WRITE_PROTECTED;
    case kKeyHardwareError:
    default:
      return STATUS_IO_DEVICE_ERROR;
  }
}

// Sends the command once and turns the outcome into one status. The SRB status is judged before
// the IRP's, because it tells more about what the device did.
CdbOutcome SendOnce(ClassData* D, const UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length,
                    DataWay Way) {
  CdbOutcome o;
  UCHAR sense[sizeof(o.Sense)] = {};
  SCSI_REQUEST_BLOCK srb = {};
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.CdbLength = CdbLength;
  std::memcpy(srb.Cdb, Cdb, CdbLength);
  srb.SenseInfoBuffer = sense;
  srb.SenseInfoBufferLength = sizeof(sense);
  srb.DataBuffer = Length ? Data : nullptr;
  srb.DataTransferLength = Length;
  srb.SrbFlags = Way == DataWay::In ? SRB_FLAGS_DATA_IN : Way == DataWay::Out ? SRB_FLAGS_DATA_OUT : 0;
  srb.TimeOutValue = 30;
  NTSTATUS irpStatus = CallWithSrb(D->SrbTarget, &srb);
  o.SrbStatus = srb.SrbStatus;
  o.ScsiStatus = srb.ScsiStatus;
  // After an error the queue may stay frozen and hold back later commands, including a resend by
  // SendCdb, so it is released before returning.
  if (srb.SrbStatus & SRB_STATUS_QUEUE_FROZEN) SendSrbFunction(D->SrbTarget, SRB_FUNCTION_RELEASE_QUEUE);

  // The raw byte also carries flag bits. For example, 0xC4 is error 0x04 with the queue-frozen bit
  // 0x40 and the autosense bit 0x80, and the comparisons below need the bare 0x04.
  UCHAR status = SRB_STATUS(srb.SrbStatus);
  // An overrun counts as success because the length may simply differ from what the device had to
  // send; callers that need the full amount compare Transferred, as BlockReadWrite does.
  if (status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN) {
    o.Transferred = srb.DataTransferLength;
    o.Status = STATUS_SUCCESS;
  } else if ((srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) && srb.ScsiStatus == SCSISTAT_CHECK_CONDITION) {
    o.Transferred = srb.DataTransferLength;  // what moved before the condition (a tape's filemark)
    // The sense must be in the outcome before StatusFromSense reads it from there.
    std::memcpy(o.Sense, sense, sizeof(o.Sense));
    o.SenseValid = true;
    o.Status = StatusFromSense(o);
  } else if (status == SRB_STATUS_BUSY) {
    o.Status = STATUS_DEVICE_BUSY;
  } else if (status == SRB_STATUS_SELECTION_TIMEOUT) {
    o.Status = STATUS_NO_SUCH_DEVICE;
  } else if (NT_SUCCESS(irpStatus)) {
    // A filter that answered in the device's place (a hook's claim) reports success this way.
    o.Status = STATUS_SUCCESS;
  } else {
    o.Status = irpStatus == STATUS_PENDING ? STATUS_IO_DEVICE_ERROR : irpStatus;
  }
  return o;
}

}  // namespace

// The IRP belongs to the I/O manager after this, so callers may return the status but must not
// read the IRP again.
NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
  return Status;
}

// Takes Lock itself, so the caller must not hold it.
void NoteMediaChange(ClassData* D) {
  {
    std::lock_guard<std::mutex> g(D->Lock);
    D->MediaChangeCount++;
    D->BlockSize = 0;  // read the capacity again
  }
  // A mounted volume must be verified before it is used again.
  PVPB vpb = D->Self->Vpb;
  // BlockReadWrite answers STATUS_VERIFY_REQUIRED while this flag is set.
  if (vpb && (vpb->Flags & VPB_MOUNTED)) D->Self->Flags |= DO_VERIFY_VOLUME;
}

CdbOutcome SendCdb(ClassData* D, const UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length,
                   DataWay Way) {
  // A drive may hold more than one attention (power on, then a new medium).
  bool changed = false;
  CdbOutcome o = SendOnce(D, Cdb, CdbLength, Data, Length, Way);
  // At most five sends in all. A drive reporting 0x29 and then 0x28 uses up two of them, and the
  // third carries the real answer; the change is counted once, not twice. Other attentions are
  // retried without being counted.
  for (int tries = 0; tries < 4 && o.SenseKey() == kKeyUnitAttention; ++tries) {
    if ((o.Asc() == 0x28 || o.Asc() == 0x29) && !changed) {
      NoteMediaChange(D);
      changed = true;
    }
    o = SendOnce(D, Cdb, CdbLength, Data, Length, Way);
  }
  // Set after the loop, since each resend replaces the whole outcome. PollOnce reads it to avoid
  // counting the same change again.
  o.MediaChanged = changed;
  return o;
}

// Only the IRP status is judged here. DataBuffer is written on success alone, so a caller should
// preset it, as StartDevice does before its claim.
NTSTATUS SendSrbFunction(PDEVICE_OBJECT Target, UCHAR Function, PVOID* DataBuffer) {
  SCSI_REQUEST_BLOCK srb = {};
  srb.Length = sizeof(srb);
  srb.Function = Function;
  srb.SrbFlags = SRB_FLAGS_BYPASS_FROZEN_QUEUE;
  NTSTATUS s = CallWithSrb(Target, &srb);
  if (NT_SUCCESS(s) && DataBuffer) *DataBuffer = srb.DataBuffer;
  return s;
}

NTSTATUS SendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                     ULONG OutLen, ULONG_PTR* Returned) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  // The I/O manager frees this IRP when it completes, so it is not freed here. The event and
  // status block are on this stack, which is why a pending request must be waited for.
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, In, InLen, Out, OutLen, FALSE, &done, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS s = IoCallDriver(Device, irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // STATUS_PENDING says nothing about the result; the final status is in the block once the
    // event is set.
    s = iosb.Status;
  }
  if (Returned) *Returned = iosb.Information;
  return s;
}

}  // namespace storage
