// Execution of one SCSI request block against the device behind a target: status, residual,
// autosense and the queue freeze that follows an error.
#include <cstring>

#include "port_internal.h"

namespace storage {
namespace {

// Carries out one SRB for a target and translates the device model's result into SRB status,
// transfer length and NTSTATUS. ExecuteSrb holds the target's mutex throughout, so commands,
// claims, resets and removal take turns. SCSI commands go on to ExecuteScsi, where an error can
// set Frozen; later commands are then flushed until a queue release, queue flush or reset clears
// it.
NTSTATUS Finish(PSCSI_REQUEST_BLOCK Srb, UCHAR SrbStatus, NTSTATUS Status) {
  Srb->SrbStatus = SrbStatus;
  if (SrbStatus != SRB_STATUS_SUCCESS && SrbStatus != SRB_STATUS_DATA_OVERRUN)
    Srb->DataTransferLength = 0;
  return Status;
}

// Needs the target's mutex held and Device non-null; ExecuteSrb sees to both.
NTSTATUS ExecuteScsi(TargetExtension* T, PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_GOOD;
  // A frozen target refuses commands instead of queueing them. The bypass flag lets the class
  // driver's recovery commands through.
  if (T->Frozen && !(Srb->SrbFlags & SRB_FLAGS_BYPASS_FROZEN_QUEUE))
    return Finish(Srb, SRB_STATUS_REQUEST_FLUSHED, STATUS_UNSUCCESSFUL);
  if (Srb->CdbLength == 0 || Srb->CdbLength > sizeof(Srb->Cdb))
    return Finish(Srb, SRB_STATUS_INVALID_REQUEST, STATUS_INVALID_PARAMETER);
  // The mask covers both direction bits. A transfer needs exactly one: neither or both is refused.
  ULONG direction = Srb->SrbFlags & SRB_FLAGS_UNSPECIFIED_DIRECTION;
  if (Srb->DataTransferLength) {
    // The device model needs to know which way the data goes.
    if (!Srb->DataBuffer || direction == 0 || direction == SRB_FLAGS_UNSPECIFIED_DIRECTION)
      return Finish(Srb, SRB_STATUS_INVALID_REQUEST, STATUS_INVALID_PARAMETER);
    if (Srb->DataTransferLength > T->MaximumTransferLength)
      return Finish(Srb, SRB_STATUS_INVALID_REQUEST, STATUS_INVALID_PARAMETER);
  }

  ScsiCommand cmd;
  cmd.Cdb = Srb->Cdb;
  cmd.CdbLength = Srb->CdbLength;
  cmd.Data = static_cast<uint8_t*>(Srb->DataTransferLength ? Srb->DataBuffer : nullptr);
  cmd.DataLength = Srb->DataTransferLength;
  cmd.Direction = Srb->DataTransferLength == 0          ? DataDirection::None
                  : direction == SRB_FLAGS_DATA_IN ? DataDirection::In
                                                        : DataDirection::Out;
  ScsiResult r = T->Device->Execute(cmd);
  // The count is capped, so a device reporting more than was asked cannot enlarge the caller's
  // length.
  ULONG moved = r.Transferred < Srb->DataTransferLength ? r.Transferred : Srb->DataTransferLength;
  Srb->ScsiStatus = r.Status;

  if (r.Status == SCSISTAT_GOOD) {
    if (moved < Srb->DataTransferLength) {
      // A short transfer is still a success: if 512 bytes were asked and 36 came, the length
      // becomes 36. Finish keeps it, because this status is one of the two whose length it does
      // not clear.
      Srb->DataTransferLength = moved;
      return Finish(Srb, SRB_STATUS_DATA_OVERRUN, STATUS_SUCCESS);
    }
    return Finish(Srb, SRB_STATUS_SUCCESS, STATUS_SUCCESS);
  }
  if (r.Status == SCSISTAT_BUSY) return Finish(Srb, SRB_STATUS_BUSY, STATUS_DEVICE_BUSY);

  UCHAR status = SRB_STATUS_ERROR;
  if (r.Status == SCSISTAT_CHECK_CONDITION && r.SenseLength && Srb->SenseInfoBuffer &&
      Srb->SenseInfoBufferLength && !(Srb->SrbFlags & SRB_FLAGS_DISABLE_AUTOSENSE)) {
    // The copy is bounded by the device's count, its sense array and the caller's buffer. Clearing
    // the buffer first leaves zeros behind 18 bytes of sense in a buffer of 32.
    ULONG n = r.SenseLength < sizeof(r.Sense) ? r.SenseLength : sizeof(r.Sense);
    if (n > Srb->SenseInfoBufferLength) n = Srb->SenseInfoBufferLength;
    std::memset(Srb->SenseInfoBuffer, 0, Srb->SenseInfoBufferLength);
    std::memcpy(Srb->SenseInfoBuffer, r.Sense, n);
    status |= SRB_STATUS_AUTOSENSE_VALID;
  }
  // The class driver gets the chance to look at the sense data before anything else reaches
  // the device.
  if (!(Srb->SrbFlags & SRB_FLAGS_NO_QUEUE_FREEZE)) {
    T->Frozen = TRUE;
    status |= SRB_STATUS_QUEUE_FROZEN;
  }
  // Finish is not used here because it would clear the length, and a failed command may have moved
  // part of its data.
  Srb->SrbStatus = status;
  Srb->DataTransferLength = moved;
  return STATUS_IO_DEVICE_ERROR;
}

}  // namespace

NTSTATUS ExecuteSrb(TargetExtension* T, PSCSI_REQUEST_BLOCK Srb) {
  // With an unexpected length the layout is in doubt, so only the status byte is written.
  if (Srb->Length != sizeof(SCSI_REQUEST_BLOCK)) {
    Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    return STATUS_INVALID_PARAMETER;
  }
  Srb->ScsiStatus = SCSISTAT_GOOD;
  if (!T) return Finish(Srb, SRB_STATUS_SELECTION_TIMEOUT, STATUS_NO_SUCH_DEVICE);

  KeWaitForSingleObject(&T->Lock, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS s;
  // Checked under the mutex, since RemoveTarget clears Device while others may still hold the
  // device object.
  if (!T->Device) {
    s = Finish(Srb, SRB_STATUS_SELECTION_TIMEOUT, STATUS_NO_SUCH_DEVICE);
  } else {
    switch (Srb->Function) {
      case SRB_FUNCTION_EXECUTE_SCSI:
        s = ExecuteScsi(T, Srb);
        break;
      case SRB_FUNCTION_RELEASE_QUEUE:
      case SRB_FUNCTION_FLUSH_QUEUE:
        // Both functions only lift the freeze: no requests are held back here that would have to
        // be restarted or flushed.
        T->Frozen = FALSE;
        s = Finish(Srb, SRB_STATUS_SUCCESS, STATUS_SUCCESS);
        break;
      case SRB_FUNCTION_CLAIM_DEVICE:
        if (T->Claimed) {
          s = Finish(Srb, SRB_STATUS_BUSY, STATUS_DEVICE_BUSY);
        } else {
          T->Claimed = TRUE;
          // A successful claim hands the target's device object back in DataBuffer; a second claim
          // gets busy until the release.
          Srb->DataBuffer = T->Self;
          s = Finish(Srb, SRB_STATUS_SUCCESS, STATUS_SUCCESS);
        }
        break;
      case SRB_FUNCTION_RELEASE_DEVICE:
        T->Claimed = FALSE;
        s = Finish(Srb, SRB_STATUS_SUCCESS, STATUS_SUCCESS);
        break;
      case SRB_FUNCTION_RESET_DEVICE:
      case SRB_FUNCTION_RESET_BUS:
        T->Device->Reset();
        // A reset also ends the freeze, but a claim survives it.
        T->Frozen = FALSE;
        s = Finish(Srb, SRB_STATUS_SUCCESS, STATUS_SUCCESS);
        break;
      case SRB_FUNCTION_SHUTDOWN:
      case SRB_FUNCTION_FLUSH:
      case SRB_FUNCTION_ABORT_COMMAND:
      case SRB_FUNCTION_RELEASE_RECOVERY:
        // These are acknowledged without reaching the device.
        s = Finish(Srb, SRB_STATUS_SUCCESS, STATUS_SUCCESS);
        break;
      default:
        s = Finish(Srb, SRB_STATUS_INVALID_REQUEST, STATUS_INVALID_DEVICE_REQUEST);
        break;
    }
  }
  KeReleaseMutex(&T->Lock, FALSE);
  return s;
}

}  // namespace storage
