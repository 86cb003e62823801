// Exclusive access to a CD-ROM device: one file object holds the drive under a caller name;
// while it does, the class stops polling and refuses other callers.
#include <cstring>

#include "class_device.h"

namespace storage {
namespace {

// The name must be printable ASCII, non-empty and end within its field.
bool ValidCallerName(const UCHAR* Name) {
  // Stops at the first zero or at the end of the field. A name that fills the whole field has no
  // terminator and is refused, which keeps the later strlen within the field.
  size_t n = 0;
  while (n < CDROM_EXCLUSIVE_CALLER_LENGTH && Name[n]) {
    if (Name[n] < 0x20 || Name[n] >= 0x7F) return false;
    ++n;
  }
  return n > 0 && n < CDROM_EXCLUSIVE_CALLER_LENGTH;
}

}  // namespace

NTSTATUS CdRomExclusiveAccess(ClassData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  if (inLen < sizeof(CDROM_EXCLUSIVE_ACCESS) || !buffer) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  CDROM_EXCLUSIVE_ACCESS request;
  // The system buffer carries the request in and the lock state out, so the request is copied
  // before anything is written back.
  std::memcpy(&request, buffer, sizeof(request));
  PFILE_OBJECT file = sp->FileObject;

  switch (request.RequestType) {
    case ExclusiveAccessQueryState: {
      if (outLen < sizeof(CDROM_EXCLUSIVE_LOCK_STATE)) return CompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL);
      CDROM_EXCLUSIVE_LOCK_STATE state = {};
      {
        std::lock_guard<std::mutex> g(D->Lock);
        // The name is filled in only while someone holds the drive; otherwise the caller gets the
        // zeros the structure began with.
        state.LockState = D->ExclusiveOwner != nullptr;
        if (state.LockState) std::memcpy(state.CallerName, D->CallerName, sizeof(state.CallerName));
      }
      std::memcpy(buffer, &state, sizeof(state));
      return CompleteIrp(Irp, STATUS_SUCCESS, sizeof(state));
    }
    case ExclusiveAccessLockDevice: {
      // Locking needs the longer structure with the name, and a file object to record as owner,
      // since a null owner means that the drive is free.
      if (inLen < sizeof(CDROM_EXCLUSIVE_LOCK) || !file) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
      CDROM_EXCLUSIVE_LOCK lock;
      std::memcpy(&lock, buffer, sizeof(lock));
      if (!ValidCallerName(lock.CallerName)) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
      // A mounted volume would go on using the drive behind the holder's back.
      PVPB vpb = D->Self->Vpb;
      if (!(lock.Access.Flags & CDROM_LOCK_IGNORE_VOLUME) && vpb && (vpb->Flags & VPB_MOUNTED))
        return CompleteIrp(Irp, STATUS_ACCESS_DENIED);
      // The test and the taking happen under one hold of the lock, so of two callers racing for
      // the drive just one succeeds. The holder itself is also refused a second lock, as locks do
      // not nest.
      std::lock_guard<std::mutex> g(D->Lock);
      if (D->ExclusiveOwner) return CompleteIrp(Irp, STATUS_ACCESS_DENIED);
      D->ExclusiveOwner = file;
      // Cleared first so that no tail of a longer earlier name remains; the terminator comes from
      // these zeros, as the copy leaves it out.
      std::memset(D->CallerName, 0, sizeof(D->CallerName));
      std::memcpy(D->CallerName, lock.CallerName, std::strlen(reinterpret_cast<char*>(lock.CallerName)));
      return CompleteIrp(Irp, STATUS_SUCCESS);
    }
    case ExclusiveAccessUnlockDevice: {
      std::lock_guard<std::mutex> g(D->Lock);
      // An unlock of a free drive and an unlock by someone other than the holder get different
      // statuses, and neither changes the state.
      if (!D->ExclusiveOwner) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_STATE);
      if (D->ExclusiveOwner != file) return CompleteIrp(Irp, STATUS_ACCESS_DENIED);
      D->ExclusiveOwner = nullptr;
      std::memset(D->CallerName, 0, sizeof(D->CallerName));
      return CompleteIrp(Irp, STATUS_SUCCESS);
    }
    default:
      return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  }
}

}  // namespace storage
