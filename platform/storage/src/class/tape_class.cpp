// The tape class stand-in ("\Driver\Tape"): reads and writes in the drive's block mode with the
// tape statuses, the media requests, and its drives.
#include <storage/tape_class.h>

#include "class_device.h"

namespace storage {
namespace {

// What a tape's sense data means for a read or write: filemarks, the end of data and the end
// of the medium are reported as such, with the bytes that moved before them.
NTSTATUS TapeStatus(const CdbOutcome& O, bool* ShortBlock) {
  *ShortBlock = false;
  if (!O.SenseValid) return O.Status;
  const UCHAR flags = O.Sense[2], key = O.SenseKey();
  const LONG residue = LONG(ULONG(O.Sense[3]) << 24 | O.Sense[4] << 16 | O.Sense[5] << 8 | O.Sense[6]);
  if (flags & 0x80) return STATUS_FILEMARK_DETECTED;
  if (key == 0x08) return STATUS_NO_DATA_DETECTED;
  if (key == 0x0D) return STATUS_EOM_OVERFLOW;
  if (key == 0x00 && (flags & 0x40)) return O.Sense[13] == 0x04 ? STATUS_BEGINNING_OF_MEDIA : STATUS_END_OF_MEDIA;
  if (key == 0x00 && (flags & 0x20)) {
    // A shorter block than asked is a whole record; a longer one did not fit.
    *ShortBlock = (O.Sense[0] & 0x80) && residue > 0;
    return *ShortBlock ? STATUS_SUCCESS : STATUS_INVALID_BLOCK_LENGTH;
  }
  return O.Status;
}

NTSTATUS TapeReadWrite(ClassData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  const bool write = sp->MajorFunction == IRP_MJ_WRITE;
  const ULONG length = sp->Parameters.Read.Length;
  if (length == 0) return CompleteIrp(Irp, STATUS_SUCCESS);
  auto* buffer = static_cast<UCHAR*>((Irp->Flags & IRP_BUFFERED_IO) ? Irp->AssociatedIrp.SystemBuffer : Irp->UserBuffer);
  if (!buffer) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);

  // The drive's block length, from the block descriptor: 0 is variable-block mode.
  UCHAR sense6[6] = {0x1A, 0, 0, 0, 12, 0};
  UCHAR mode[12] = {};
  CdbOutcome o = SendCdb(D, sense6, sizeof(sense6), mode, sizeof(mode), DataWay::In);
  if (!NT_SUCCESS(o.Status)) return CompleteIrp(Irp, o.Status);
  if (o.Transferred < sizeof(mode) || mode[3] < 8) return CompleteIrp(Irp, STATUS_IO_DEVICE_ERROR);
  const ULONG block = ULONG(mode[9]) << 16 | mode[10] << 8 | mode[11];
  ULONG max;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    max = D->MaximumTransferLength;
  }
  if (block) {
    max -= max % block;
    if (length % block || max == 0) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  } else if (length > max) {
    return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);  // one record per request
  }

  ULONG done = 0;
  NTSTATUS s = STATUS_SUCCESS;
  while (done < length) {
    ULONG chunk = length - done < max ? length - done : max;
    ULONG count = block ? chunk / block : chunk;
    UCHAR cdb[6] = {UCHAR(write ? 0x0A : 0x08), UCHAR(block ? 1 : 0), UCHAR(count >> 16), UCHAR(count >> 8),
                    UCHAR(count), 0};
    o = SendCdb(D, cdb, sizeof(cdb), buffer + done, chunk, write ? DataWay::Out : DataWay::In);
    done += o.Transferred < chunk ? o.Transferred : chunk;
    bool shortBlock;
    s = TapeStatus(o, &shortBlock);
    if (!NT_SUCCESS(s) || shortBlock || o.SenseValid) break;
    if (o.Transferred < chunk) {
      s = block ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;  // a variable read of a shorter block
      break;
    }
  }
  return CompleteIrp(Irp, s, done);
}

NTSTATUS TapeDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  ClassHold hold(Device, ClassKind::Tape);
  ClassData* d = hold.Data();
  if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  NTSTATUS s;
  if (ServeCommon(d, Irp, &s)) return s;
  switch (IoGetCurrentIrpStackLocation(Irp)->MajorFunction) {
    case IRP_MJ_FLUSH_BUFFERS: {
      UCHAR cdb[6] = {scsiop::kWriteFilemarks};
      return CompleteIrp(Irp, SendCdb(d, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status);
    }
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      return TapeReadWrite(d, Irp);
    case IRP_MJ_DEVICE_CONTROL:
      return ClassDeviceControl(d, Irp);
    default:
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

const ClassDriverInfo kTape = {ClassKind::Tape, u"\\Driver\\Tape", TapeDispatch};

}  // namespace

NTSTATUS TapeAddDrive(PDEVICE_OBJECT TargetDevice, const std::vector<PDRIVER_OBJECT>& LowerFilters,
                      PDEVICE_OBJECT* ClassDevice) {
  return AddClassDrive(kTape, TargetDevice, LowerFilters, 0, 0, ClassDevice);
}

NTSTATUS TapeRemoveDrive(PDEVICE_OBJECT ClassDevice) {
  if (!AsClass(ClassDevice, ClassKind::Tape)) return STATUS_INVALID_PARAMETER;
  return SendPnp(ClassDevice, IRP_MN_REMOVE_DEVICE);
}

bool TapeQueryState(PDEVICE_OBJECT ClassDevice, TapeClassState* State) {
  ClassData* d = AsClass(ClassDevice, ClassKind::Tape);
  if (!d || !State) return false;
  std::lock_guard<std::mutex> g(d->Lock);
  State->Number = d->Number;
  State->MediaChangeCount = d->MediaChangeCount;
  State->MaximumTransferLength = d->MaximumTransferLength;
  return true;
}

}  // namespace storage
