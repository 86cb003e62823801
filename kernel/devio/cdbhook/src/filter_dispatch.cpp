// Requests through a filter device other than PnP: every SCSI command is shown to the hooks
// before it goes down and after it comes back, and a hook may answer it in the device's place;
// system power changes are noted so that clients can tell a sleeping drive.
#include "cdbhook_data.h"

namespace {

// SRB statuses of a command a hook answered: PREVENT ALLOW MEDIUM REMOVAL succeeds, anything
// else ends with what the hook wrote into the status and sense (autosense valid).
constexpr UCHAR kClaimedStatus = SRB_STATUS_AUTOSENSE_VALID;
constexpr UCHAR kClaimedPreventStatus = SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_SUCCESS;

constexpr ULONG kSystemPowerState = 0;  // Parameters.Power.Type of a system power request

HookCall CallFor(PVOID Context, PDEVICE_OBJECT Device, const CdbHookFilter* F, PSCSI_REQUEST_BLOCK Srb) {
  HookCall c = CallAbout(Context, Device, F);
  c.Cdb = Srb->Cdb;
  c.CdbLength = Srb->CdbLength;
  c.ScsiStatus = &Srb->ScsiStatus;
  c.SenseBuffer = Srb->SenseInfoBuffer;
  c.SenseLength = Srb->SenseInfoBuffer ? Srb->SenseInfoBufferLength : 0;
  c.DataBuffer = Srb->DataBuffer;
  // After completion the port has set the transfer length to what was transferred.
  c.DataLength = Srb->DataBuffer ? Srb->DataTransferLength : 0;
  return c;
}

NTSTATUS PassDown(CdbHookFilter* F, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(F->LowerDevice, Irp);
}

// Runs on success, error and cancel alike.
NTSTATUS OnSrbDone(PDEVICE_OBJECT Device, PIRP Irp, PVOID) {
  PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(Irp)->Parameters.Scsi.Srb;
  CdbHookFilter* f = AsHookFilter(Device);
  if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI) {
    CallHooksAfter(CallFor(Device, Device, f, srb));
  } else if (srb->Function == SRB_FUNCTION_CLAIM_DEVICE) {
    // The class sends its SRBs to the device the claim names: this one, so the hooks see them.
    srb->DataBuffer = Device;
  }
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  return STATUS_SUCCESS;
}

NTSTATUS PassDownWatched(CdbHookFilter* F, PIRP Irp) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, OnSrbDone, nullptr, TRUE, TRUE, TRUE);
  return IoCallDriver(F->LowerDevice, Irp);
}

NTSTATUS Scsi(PDEVICE_OBJECT Device, CdbHookFilter* F, PIRP Irp, PSCSI_REQUEST_BLOCK Srb) {
  if (F->Port != kUnknownAddress) {
    Srb->PathId = static_cast<UCHAR>(F->Path);
    Srb->TargetId = static_cast<UCHAR>(F->Target);
    Srb->Lun = static_cast<UCHAR>(F->Lun);
  }
  if (Srb->Function == SRB_FUNCTION_CLAIM_DEVICE) return PassDownWatched(F, Irp);
  if (Srb->Function != SRB_FUNCTION_EXECUTE_SCSI) return PassDown(F, Irp);
  if (!CallHooksBefore(CallFor(F, Device, F, Srb))) return PassDownWatched(F, Irp);
  Srb->SrbStatus = Srb->Cdb[0] == scsiop::kPreventAllow ? kClaimedPreventStatus : kClaimedStatus;
  Srb->DataTransferLength = 0;
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS Power(CdbHookFilter* F, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == kSystemPowerState)
    F->LastSystemPowerState = sp->Parameters.Power.State;
  PoStartNextPowerIrp(Irp);
  IoSkipCurrentIrpStackLocation(Irp);
  return PoCallDriver(F->LowerDevice, Irp);
}

}  // namespace

NTSTATUS HookFilterDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  CdbHookFilter* f = AsHookFilter(Device);
  if (f == nullptr) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->MajorFunction == IRP_MJ_POWER) return Power(f, Irp);
  if (sp->MajorFunction == IRP_MJ_SCSI && sp->Parameters.Scsi.Srb) return Scsi(Device, f, Irp, sp->Parameters.Scsi.Srb);
  return PassDown(f, Irp);
}
