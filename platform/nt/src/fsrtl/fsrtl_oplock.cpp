// Oplocks: none are granted, so nothing ever waits for a break.
#include <nt/fsrtl.h>

namespace {

// The oplock requests among the controls a file system passes on (their function numbers:
// level 1, level 2, batch, filter); the others are acknowledgements.
constexpr ULONG kRequestFunctions[] = {0, 1, 2, 19};
bool IsRequest(ULONG Code) {
  for (ULONG f : kRequestFunctions)
    if (FUNCTION_FROM_CTL_CODE(Code) == f) return true;
  return false;
}

}  // namespace

NTKERNELAPI VOID FsRtlInitializeOplock(POPLOCK Oplock) { *Oplock = nullptr; }
NTKERNELAPI VOID FsRtlUninitializeOplock(POPLOCK Oplock) { *Oplock = nullptr; }

NTKERNELAPI NTSTATUS FsRtlCheckOplock(POPLOCK, PIRP, PVOID, POPLOCK_WAIT_COMPLETE_ROUTINE, POPLOCK_FS_PREPOST_IRP) {
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS FsRtlOplockFsctrl(POPLOCK, PIRP Irp, ULONG) {
  ULONG code = IoGetCurrentIrpStackLocation(Irp)->Parameters.FileSystemControl.FsControlCode;
  NTSTATUS s = IsRequest(code) ? STATUS_OPLOCK_NOT_GRANTED : STATUS_INVALID_OPLOCK_PROTOCOL;
  Irp->IoStatus.Status = s;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return s;
}

NTKERNELAPI BOOLEAN FsRtlOplockIsFastIoPossible(POPLOCK) { return TRUE; }
NTKERNELAPI BOOLEAN FsRtlCurrentBatchOplock(POPLOCK) { return FALSE; }
