// Requests every class serves alike: block reads and writes, media removal counted per file
// object, eject and load, check verify, and what a closing file object gives back.
#include <cstring>

#include "class_device.h"

namespace storage {
namespace {

// Eject and load: START STOP UNIT with the load/eject bit on CD-ROM drives and disks, LOAD
// UNLOAD on tapes (where that bit would ask for a retension).
UCHAR EjectOrLoadByte(ClassKind Kind, bool Load) {
  if (Kind == ClassKind::Tape) return Load ? 0x01 : 0x00;
  return Load ? 0x03 : 0x02;
}

// Preventions are counted per file object, so the drive stays locked until the last one is
// withdrawn. If file A prevents twice and file B once, the total is 3; the first two allows just
// lower the counts, and the third, which sees a total of 1, sends the command.
NTSTATUS MediaRemoval(ClassData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  if (sp->Parameters.DeviceIoControl.InputBufferLength < sizeof(PREVENT_MEDIA_REMOVAL) || !buffer)
    return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  bool prevent = static_cast<PREVENT_MEDIA_REMOVAL*>(buffer)->PreventMediaRemoval != 0;
  PFILE_OBJECT file = sp->FileObject;
  // Serial is held from the count to its update, so two requests cannot both see a total of 0 and
  // both act as the first. Lock cannot span that stretch, because SendCdb may call
  // NoteMediaChange, which takes Lock itself.
  KeWaitForSingleObject(&D->Serial, Executive, KernelMode, FALSE, nullptr);
  ULONG total = 0, mine = 0;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    for (auto& [f, n] : D->PreventCounts) total += n;
    auto it = D->PreventCounts.find(file);
    mine = it == D->PreventCounts.end() ? 0 : it->second;
  }
  NTSTATUS s = STATUS_SUCCESS;
  // An allow without a prevention by the same file object is refused, so one opener cannot undo
  // another's.
  if (!prevent && mine == 0) {
    s = STATUS_INVALID_DEVICE_STATE;
  } else if ((prevent && total == 0) || (!prevent && total == 1)) {
    // Only the first prevention and the last allow reach the drive.
    UCHAR cdb[6] = {scsiop::kPreventAllow, 0, 0, 0, static_cast<UCHAR>(prevent ? 1 : 0), 0};
    s = SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status;
  }
  // A command that fails leaves the counts as they were, so the caller can try again.
  if (NT_SUCCESS(s)) {
    std::lock_guard<std::mutex> g(D->Lock);
    if (prevent) {
      D->PreventCounts[file]++;
    } else if (--D->PreventCounts[file] == 0) {
      // Entries that reach zero are removed, since ClassFileCleanup takes an empty map to mean
      // that no file prevents removal.
      D->PreventCounts.erase(file);
    }
  }
  KeReleaseMutex(&D->Serial, FALSE);
  return CompleteIrp(Irp, s);
}

}  // namespace

NTSTATUS PassDown(ClassData* D, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(D->Lower, Irp);
}

// True means the request has been completed or passed down, with its result in Status, and the
// caller must not touch the IRP again. False leaves both untouched for the caller to handle.
bool ServeCommon(ClassData* D, PIRP Irp, NTSTATUS* Status) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE:
      *Status = CompleteIrp(Irp, DeviceGone(D) ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS);
      return true;
    case IRP_MJ_CLOSE:
    case IRP_MJ_SHUTDOWN:
      *Status = CompleteIrp(Irp, STATUS_SUCCESS);
      return true;
    case IRP_MJ_CLEANUP:
      ClassFileCleanup(D, sp->FileObject);
      *Status = CompleteIrp(Irp, STATUS_SUCCESS);
      return true;
    case IRP_MJ_SCSI:
    case IRP_MJ_POWER:
    case IRP_MJ_SYSTEM_CONTROL:
      *Status = PassDown(D, Irp);
      return true;
    default:
      return false;
  }
}

NTSTATUS ClassDeviceControl(ClassData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  switch (code) {
    case IOCTL_STORAGE_EJECT_MEDIA:
    case IOCTL_STORAGE_LOAD_MEDIA: {
      UCHAR cdb[6] = {scsiop::kStartStopUnit, 0, 0, 0, EjectOrLoadByte(D->Kind, code == IOCTL_STORAGE_LOAD_MEDIA), 0};
      return CompleteIrp(Irp, SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status);
    }
    case IOCTL_STORAGE_MEDIA_REMOVAL:
      return MediaRemoval(D, Irp);
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY2: {
      if (outLen && (outLen < sizeof(ULONG) || !buffer)) return CompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL);
      UCHAR cdb[6] = {scsiop::kTestUnitReady};
      NTSTATUS s = SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status;
      if (!NT_SUCCESS(s) || !outLen) return CompleteIrp(Irp, s);
      ULONG count;
      {
        // Read after the command, because TEST UNIT READY may itself meet the unit attention that
        // raises the count.
        std::lock_guard<std::mutex> g(D->Lock);
        count = D->MediaChangeCount;
      }
      std::memcpy(buffer, &count, sizeof(count));
      return CompleteIrp(Irp, s, sizeof(count));
    }
    default:
      return PassDown(D, Irp);
  }
}

// False for the owner itself and when the drive has no owner. The answer may be out of date once
// Lock is released on return.
bool LockedByOther(ClassData* D, PFILE_OBJECT File) {
  std::lock_guard<std::mutex> g(D->Lock);
  return D->ExclusiveOwner && D->ExclusiveOwner != File;
}

// Drops what the file object held in one step: a file with three preventions loses its whole
// entry, and the drive is told to allow removal if no other file has one. Serial keeps this apart
// from the count and command in MediaRemoval.
void ClassFileCleanup(ClassData* D, PFILE_OBJECT File) {
  if (!File) return;
  KeWaitForSingleObject(&D->Serial, Executive, KernelMode, FALSE, nullptr);
  bool allow = false;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    if (D->ExclusiveOwner == File) {
      D->ExclusiveOwner = nullptr;
      std::memset(D->CallerName, 0, sizeof(D->CallerName));
    }
    auto it = D->PreventCounts.find(File);
    if (it != D->PreventCounts.end()) {
      D->PreventCounts.erase(it);
      allow = D->PreventCounts.empty() && !D->Gone;
    }
  }
  // Sent after Lock is released, since SendCdb may take it. The result is ignored: the entry is
  // already gone, and the close goes on whatever the drive answers.
  if (allow) {
    UCHAR cdb[6] = {scsiop::kPreventAllow, 0, 0, 0, 0, 0};
    SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None);
  }
  KeReleaseMutex(&D->Serial, FALSE);
}

// Splits the request into 10-byte read or write commands within the adapter's limit. BlockSize
// must not be zero, as it is used as a divisor.
NTSTATUS BlockReadWrite(ClassData* D, PIRP Irp, ULONG BlockSize) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  bool write = sp->MajorFunction == IRP_MJ_WRITE;
  PVPB vpb = D->Self->Vpb;
  // NoteMediaChange raises this flag when a mounted volume's medium may have changed. Requests are
  // then turned back before they reach the new medium, except those marked to override the check.
  if ((D->Self->Flags & DO_VERIFY_VOLUME) && !(sp->Flags & SL_OVERRIDE_VERIFY_VOLUME) && vpb &&
      (vpb->Flags & VPB_MOUNTED))
    return CompleteIrp(Irp, STATUS_VERIFY_REQUIRED);
  ULONG length = sp->Parameters.Read.Length;
  LONGLONG offset = sp->Parameters.Read.ByteOffset.QuadPart;
  if (length == 0) return CompleteIrp(Irp, STATUS_SUCCESS);
  // The command addresses and counts whole blocks. With 2048-byte blocks, offset 4096 and length
  // 6144 become block 2 and a count of 3, while offset 1000 is refused.
  if (offset < 0 || offset % BlockSize || length % BlockSize || (offset + length) / BlockSize > 0xFFFFFFFFLL)
    return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  auto* buffer = static_cast<UCHAR*>((Irp->Flags & IRP_BUFFERED_IO) ? Irp->AssociatedIrp.SystemBuffer : Irp->UserBuffer);
  if (!buffer) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  ULONG max;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    max = D->MaximumTransferLength;
  }
  // Whole blocks per transfer, at most 0xFFFF of them.
  max -= max % BlockSize;
  // A limit below one block rounds down to 0, which would give empty chunks and a loop that never
  // advances.
  if (max == 0) max = BlockSize;
  // The count has two bytes in the command, so 0x10000 blocks would be sent as 0.
  if (max / BlockSize > 0xFFFF) max = 0xFFFF * BlockSize;
  ULONG lba = static_cast<ULONG>(offset / BlockSize);
  ULONG done = 0;
  NTSTATUS s = STATUS_SUCCESS;
  while (done < length) {
    ULONG chunk = length - done < max ? length - done : max;
    UCHAR cdb[10] = {static_cast<UCHAR>(write ? 0x2A : 0x28)};
    PutBigEndian32(cdb + 2, lba);
    ULONG blocks = chunk / BlockSize;
    cdb[7] = static_cast<UCHAR>(blocks >> 8);
    cdb[8] = static_cast<UCHAR>(blocks);
    CdbOutcome o = SendCdb(D, cdb, sizeof(cdb), buffer + done, chunk, write ? DataWay::Out : DataWay::In);
    done += o.Transferred < chunk ? o.Transferred : chunk;
    if (!NT_SUCCESS(o.Status)) {
      s = o.Status;
      break;
    }
    // A short transfer ends the request even when the command succeeded, because the next command
    // would start a full chunk further on and leave a gap in the data.
    if (o.Transferred < chunk) {
      s = STATUS_DEVICE_DATA_ERROR;
      break;
    }
    lba += blocks;
  }
  // The byte count goes up with an error too, so the caller can tell how much moved before it.
  return CompleteIrp(Irp, s, done);
}

}  // namespace storage
