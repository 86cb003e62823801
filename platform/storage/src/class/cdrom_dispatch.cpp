// Requests to a CD-ROM class device: open and close, block reads and writes, and the requests
// that pass down the stack.
#include <cstring>

#include "cdrom_internal.h"

namespace storage {
namespace {

// SCSI command blocks carry their numbers high byte first: block 0x00012345 is stored as 00 01 23
// 45.
void PutBigEndian32(UCHAR* P, ULONG V) {
  P[0] = static_cast<UCHAR>(V >> 24);
  P[1] = static_cast<UCHAR>(V >> 16);
  P[2] = static_cast<UCHAR>(V >> 8);
  P[3] = static_cast<UCHAR>(V);
}

// READ and WRITE: whole 2048-byte blocks, split at the adapter's maximum transfer.
NTSTATUS ReadWrite(CdRomData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  bool write = sp->MajorFunction == IRP_MJ_WRITE;
  // Refused before anything else is looked at, so while one file object holds the drive even an
  // empty transfer from another gets STATUS_ACCESS_DENIED.
  if (LockedByOther(D, sp->FileObject)) return CompleteIrp(Irp, STATUS_ACCESS_DENIED);
  PVPB vpb = D->Self->Vpb;
  // While the device is flagged for verification, transfers for a mounted volume fail so that the
  // file system checks the medium before it trusts cached data. Its own checking reads carry
  // SL_OVERRIDE_VERIFY_VOLUME; without that exception the check could never finish.
  if ((D->Self->Flags & DO_VERIFY_VOLUME) && !(sp->Flags & SL_OVERRIDE_VERIFY_VOLUME) && vpb &&
      (vpb->Flags & VPB_MOUNTED))
    return CompleteIrp(Irp, STATUS_VERIFY_REQUIRED);
  ULONG length = sp->Parameters.Read.Length;
  LONGLONG offset = sp->Parameters.Read.ByteOffset.QuadPart;
  if (length == 0) return CompleteIrp(Irp, STATUS_SUCCESS);
  // Offset and length must both be whole blocks, and the end must fit the 32-bit block address of
  // the command. Offset 4096 with length 6144 passes as block 2, three blocks; offset 1024 is
  // refused.
  if (offset < 0 || offset % kCdRomBlockSize || length % kCdRomBlockSize ||
      (offset + length) / kCdRomBlockSize > 0xFFFFFFFFLL)
    return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  auto* buffer = static_cast<UCHAR*>((Irp->Flags & IRP_BUFFERED_IO) ? Irp->AssociatedIrp.SystemBuffer
                                                                    : Irp->UserBuffer);
  if (!buffer) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  ULONG max;
  {
    // The limit is copied under the lock and used without it, as Lock must not be held while a
    // command is sent.
    std::lock_guard<std::mutex> g(D->Lock);
    max = D->State.MaximumTransferLength;
  }
  ULONG lba = static_cast<ULONG>(offset / kCdRomBlockSize);
  ULONG done = 0;
  NTSTATUS s = STATUS_SUCCESS;
  while (done < length) {
    // The limit is a nonzero multiple of the block size once StartDevice has set it, so each chunk
    // is whole blocks and the loop advances. With a limit of 65536, a request of 153600 bytes goes
    // out as 32, 32 and 11 blocks.
    ULONG chunk = length - done < max ? length - done : max;
    UCHAR cdb[10] = {static_cast<UCHAR>(write ? 0x2A : 0x28)};
    PutBigEndian32(cdb + 2, lba);
    ULONG blocks = chunk / kCdRomBlockSize;
    // The block count has 16 bits here; StartDevice caps the transfer at 0xFFFF blocks so that it
    // fits.
    cdb[7] = static_cast<UCHAR>(blocks >> 8);
    cdb[8] = static_cast<UCHAR>(blocks);
    CdbOutcome o = SendCdb(D, cdb, sizeof(cdb), buffer + done, chunk, write ? DataWay::Out : DataWay::In);
    // Clamped to the chunk, so a lower driver that reports too much cannot push the count past the
    // caller's length.
    done += o.Transferred < chunk ? o.Transferred : chunk;
    if (!NT_SUCCESS(o.Status)) {
      s = o.Status;
      break;
    }
    // A command that succeeds but moves too little is an error, since going on would leave a gap
    // in the buffer. The bytes that did move are still reported.
    if (o.Transferred < chunk) {
      s = STATUS_DEVICE_DATA_ERROR;
      break;
    }
    lba += blocks;
  }
  return CompleteIrp(Irp, s, done);
}

NTSTATUS PassDown(CdRomData* D, PIRP Irp) {
  // The lower driver gets this same stack location and no completion routine is set, so the
  // request belongs to the lower driver after the call and must not be touched here.
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(D->Lower, Irp);
}

}  // namespace

// Entry for every major function except PnP, which InitClassDriver routes to DispatchPnp. Each
// path either completes the request or hands it down, and returns that status.
NTSTATUS CdRomDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  CdRomData* d = AsCdRom(Device);
  if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_SHUTDOWN:
      return CompleteIrp(Irp, STATUS_SUCCESS);
    case IRP_MJ_CLEANUP:
      // Cleanup arrives when the last handle to the file object closes, which is the time to drop
      // its lock and preventions; waiting for CLOSE could keep other callers out longer.
      CdRomFileCleanup(d, sp->FileObject);
      return CompleteIrp(Irp, STATUS_SUCCESS);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      return ReadWrite(d, Irp);
    case IRP_MJ_DEVICE_CONTROL:
      return CdRomDeviceControl(d, Irp);
    case IRP_MJ_SCSI:
    case IRP_MJ_POWER:
    case IRP_MJ_SYSTEM_CONTROL:
      return PassDown(d, Irp);
    default:
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Control requests the class answers itself; the rest (property and address queries,
// pass-through) are the port's.
NTSTATUS CdRomDeviceControl(CdRomData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  // Answered ahead of the lock check, so that callers who do not hold the drive can still ask who
  // does; the handler makes its own ownership checks.
  if (code == IOCTL_CDROM_EXCLUSIVE_ACCESS) return CdRomExclusiveAccess(D, Irp);
  if (code != IOCTL_STORAGE_QUERY_PROPERTY && code != IOCTL_SCSI_GET_ADDRESS &&
      LockedByOther(D, sp->FileObject))
    return CompleteIrp(Irp, STATUS_ACCESS_DENIED);

  switch (code) {
    case IOCTL_STORAGE_EJECT_MEDIA:
    case IOCTL_STORAGE_LOAD_MEDIA: {
      // START STOP UNIT with LoEj: Start clear ejects, set loads.
      UCHAR cdb[6] = {0x1B, 0, 0, 0, static_cast<UCHAR>(code == IOCTL_STORAGE_EJECT_MEDIA ? 0x02 : 0x03), 0};
      return CompleteIrp(Irp, SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status);
    }
    case IOCTL_STORAGE_MEDIA_REMOVAL: {
      if (inLen < sizeof(PREVENT_MEDIA_REMOVAL) || !buffer) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
      bool prevent = static_cast<PREVENT_MEDIA_REMOVAL*>(buffer)->PreventMediaRemoval != 0;
      PFILE_OBJECT file = sp->FileObject;
      // Serial stays held from reading the counts to updating them. The command in between cannot
      // be sent under Lock, and without Serial two first preventions could both see a total of 0.
      KeWaitForSingleObject(&D->Serial, Executive, KernelMode, FALSE, nullptr);
      ULONG total = 0, mine = 0;
      {
        std::lock_guard<std::mutex> g(D->Lock);
        for (auto& [f, n] : D->PreventCounts) total += n;
        auto it = D->PreventCounts.find(file);
        mine = it == D->PreventCounts.end() ? 0 : it->second;
      }
      NTSTATUS s = STATUS_SUCCESS;
      // A file object can take back only its own preventions, so an allow from one that has none
      // is refused rather than undoing another's.
      if (!prevent && mine == 0) {
        s = STATUS_INVALID_DEVICE_STATE;
      } else if ((prevent && total == 0) || (!prevent && total == 1)) {
        // Only the first prevention and the last allow reach the drive.
        UCHAR cdb[6] = {0x1E, 0, 0, 0, static_cast<UCHAR>(prevent ? 1 : 0), 0};
        s = SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status;
      }
      // The counts change only when the drive agreed or no command was needed, so a failed command
      // leaves them as they were. If A prevents twice and B once, the total goes 1, 2, 3 with one
      // command sent; the allows send theirs when the total is 1.
      if (NT_SUCCESS(s)) {
        std::lock_guard<std::mutex> g(D->Lock);
        if (prevent) {
          D->PreventCounts[file]++;
        } else if (--D->PreventCounts[file] == 0) {
          D->PreventCounts.erase(file);
        }
      }
      KeReleaseMutex(&D->Serial, FALSE);
      return CompleteIrp(Irp, s);
    }
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY2: {
      // The output buffer is optional: with length 0 the caller learns just the status, otherwise
      // it must have room for the change count.
      if (outLen && (outLen < sizeof(ULONG) || !buffer)) return CompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL);
      UCHAR cdb[6] = {0x00};
      NTSTATUS s = SendCdb(D, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status;
      if (!NT_SUCCESS(s) || !outLen) return CompleteIrp(Irp, s);
      ULONG count;
      {
        // Read after the command, so that a media change SendCdb noted on the way is already in
        // the count.
        std::lock_guard<std::mutex> g(D->Lock);
        count = D->State.MediaChangeCount;
      }
      std::memcpy(buffer, &count, sizeof(count));
      return CompleteIrp(Irp, s, sizeof(count));
    }
    default:
      return PassDown(D, Irp);
  }
}

}  // namespace storage
