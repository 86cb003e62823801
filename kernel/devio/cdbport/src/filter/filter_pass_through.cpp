// Everything a filter device does not handle itself passes to the device below. What it does
// handle: the class driver's claim (so its SRBs come through here), a pending fake unit
// attention, "no medium" answers while the engine owns the drive, and the medium changes that
// the answers of commands passing through tell of.
#include "filter/filter_device.h"
#include "cdb/sense.h"

namespace {

constexpr UCHAR kKeyUnitAttention = 0x06, kAscMediumChanged = 0x28;
constexpr ULONG kSenseAscOffset = 12;

NTSTATUS PassDown(CdbFilterDevice* F, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(F->LowerDevice, Irp);
}

// The claim names the device later SRBs go to: this filter, not the one below.
NTSTATUS OnClaimDone(PDEVICE_OBJECT Device, PIRP Irp, PVOID) {
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  auto* srb = IoGetCurrentIrpStackLocation(Irp)->Parameters.Scsi.Srb;
  if (NT_SUCCESS(Irp->IoStatus.Status) && srb) srb->DataBuffer = Device;
  return STATUS_SUCCESS;
}

BOOLEAN TellsOfMediumChange(UCHAR ScsiStatus, const UCHAR* Sense, ULONG SenseLength) {
  return ScsiStatus == SCSISTAT_CHECK_CONDITION && Sense && SenseLength > kSenseAscOffset &&
         (Sense[2] & 0x0F) == kKeyUnitAttention && Sense[kSenseAscOffset] == kAscMediumChanged;
}

// A medium change the drive reports to the class driver is counted, so that an engine client
// sharing the drive learns that the medium it has open is gone.
NTSTATUS OnCommandDone(PDEVICE_OBJECT Device, PIRP Irp, PVOID) {
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  auto* srb = IoGetCurrentIrpStackLocation(Irp)->Parameters.Scsi.Srb;
  if ((srb->SrbStatus & SRB_STATUS_AUTOSENSE_VALID) &&
      TellsOfMediumChange(srb->ScsiStatus, static_cast<const UCHAR*>(srb->SenseInfoBuffer), srb->SenseInfoBufferLength))
    CdbNoteMediumChange(Device);
  return STATUS_SUCCESS;
}

BOOLEAN IsPassThrough(PIO_STACK_LOCATION Sp) {
  if (Sp->MajorFunction != IRP_MJ_DEVICE_CONTROL) return FALSE;
  const ULONG code = Sp->Parameters.DeviceIoControl.IoControlCode;
  return code == IOCTL_SCSI_PASS_THROUGH || code == IOCTL_SCSI_PASS_THROUGH_DIRECT;
}

// So is one a program's pass-through meets: the port runs that command itself, past the filters,
// and the change would otherwise be told to no one. Both forms return the header, with the sense
// where the program asked for it, in the system buffer; only what the port returned is read.
NTSTATUS OnPassThroughDone(PDEVICE_OBJECT Device, PIRP Irp, PVOID) {
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  const auto* buffer = static_cast<const UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  const ULONG_PTR returned = Irp->IoStatus.Information;
  if (!NT_SUCCESS(Irp->IoStatus.Status) || !buffer || returned < sizeof(SCSI_PASS_THROUGH)) return STATUS_SUCCESS;
  SCSI_PASS_THROUGH h;
  RtlCopyMemory(&h, buffer, sizeof(h));
  if (h.SenseInfoOffset >= returned || h.SenseInfoLength > returned - h.SenseInfoOffset) return STATUS_SUCCESS;
  if (TellsOfMediumChange(h.ScsiStatus, buffer + h.SenseInfoOffset, h.SenseInfoLength)) CdbNoteMediumChange(Device);
  return STATUS_SUCCESS;
}

// Ends the SRB at once as a CHECK CONDITION with fixed-format sense data, written only as far
// as the caller's sense buffer reaches.
NTSTATUS FailWithSense(PIRP Irp, PSCSI_REQUEST_BLOCK Srb, UCHAR Key, UCHAR Asc, NTSTATUS IrpStatus) {
  const ULONG length = Srb->SenseInfoBufferLength;
  auto* sense = static_cast<UCHAR*>(Srb->SenseInfoBuffer);
  RtlZeroMemory(sense, length);
  UCHAR fixed[14] = {};
  fixed[0] = 0x70;
  fixed[2] = Key;
  fixed[7] = static_cast<UCHAR>(length > 8 ? (length - 8 < 0xFF ? length - 8 : 0xFF) : 0);
  fixed[12] = Asc;
  RtlCopyMemory(sense, fixed, length < sizeof(fixed) ? length : sizeof(fixed));
  Srb->SrbStatus = SRB_STATUS_AUTOSENSE_VALID;
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  Srb->DataTransferLength = 0;
  Irp->IoStatus.Status = IrpStatus;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return IrpStatus;
}

}  // namespace

NTSTATUS CdbFilterPassThrough(PDEVICE_OBJECT Device, PIRP Irp) {
  CdbFilterDevice* f = CdbAsFilterDevice(Device);
  if (f == nullptr) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->MajorFunction == IRP_MJ_POWER) {
    PoStartNextPowerIrp(Irp);
    IoSkipCurrentIrpStackLocation(Irp);
    return PoCallDriver(f->LowerDevice, Irp);
  }
  if (IsPassThrough(sp)) {
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, OnPassThroughDone, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(f->LowerDevice, Irp);
  }
  PSCSI_REQUEST_BLOCK srb = sp->MajorFunction == IRP_MJ_SCSI ? sp->Parameters.Scsi.Srb : nullptr;
  if (srb == nullptr) return PassDown(f, Irp);

  if (srb->Function == SRB_FUNCTION_CLAIM_DEVICE) {
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, OnClaimDone, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(f->LowerDevice, Irp);
  }
  if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI || srb->CdbLength == 0) return PassDown(f, Irp);
  const BOOLEAN hasSense = srb->SenseInfoBuffer != nullptr && srb->SenseInfoBufferLength != 0;
  if (srb->Cdb[0] == scsiop::kTestUnitReady && hasSense && CdbTakeUnitAttentionMark(Device))
    return FailWithSense(Irp, srb, kKeyUnitAttention, kAscMediumChanged, STATUS_SUCCESS);
  // While the engine owns the drive the class driver sees an empty tray; it may still identify it.
  if (CdbOwnedFilterDevice() == Device && hasSense && srb->Cdb[0] != scsiop::kInquiry)
    return FailWithSense(Irp, srb, 0x02, 0x3A, STATUS_NO_MEDIA_IN_DEVICE);
  if (!hasSense) return PassDown(f, Irp);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, OnCommandDone, nullptr, TRUE, TRUE, TRUE);
  return IoCallDriver(f->LowerDevice, Irp);
}
