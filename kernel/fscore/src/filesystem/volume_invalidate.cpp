// Invalidating every volume of a device at the request of the system: the volumes serve no more
// requests, and the device's next open mounts whatever medium it holds then.
#include <nt/se.h>

#include "filesystem/fs_request.h"

namespace {

NTSTATUS Done(IrpContext* C, PIRP Irp, NTSTATUS S) {
  Irp->IoStatus.Information = 0;
  CompleteRequest(C, Irp, S);
  return S;
}

// The handle in the request: 32 bits as programs send it, or a full kernel handle.
BOOLEAN HandleOfRequest(PIRP Irp, HANDLE* Handle) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG length = sp->Parameters.FileSystemControl.InputBufferLength;
  const PVOID in = Irp->AssociatedIrp.SystemBuffer;
  if (!in) return FALSE;
  if (length == sizeof(ULONG)) {
    ULONG value;
    RtlCopyMemory(&value, in, sizeof(value));
    *Handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
    return TRUE;
  }
  if (length == sizeof(HANDLE)) {
    RtlCopyMemory(Handle, in, sizeof(HANDLE));
    return TRUE;
  }
  return FALSE;
}

// DataResource held exclusive. The volume's own handles keep it alive past the dismount check.
VOID InvalidateVolume(IrpContext* C, Vcb* V) {
  ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  if (V->Vpb->RealDevice->Vpb == V->Vpb) HandSpareVpbToDevice(V);
  IoReleaseVpbSpinLock(irql);
  if (V->VcbCondition != VCB_DISMOUNT_IN_PROGRESS) V->VcbCondition = VCB_INVALID;
  try {
    // The device may hold another medium by now: the cached data has nowhere to go.
    PurgeVolume(C, V, FALSE, PURGE_DISCARD);
  } catch (...) {
    ExReleaseResourceLite(&V->VcbResource);
    throw;
  }
  if (CheckForDismount(C, V, FALSE)) ExReleaseResourceLite(&V->VcbResource);
}

}  // namespace

NTSTATUS FsInvalidateVolumes(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->DeviceObject != FsData.FileSystemDeviceObject) return Done(C, Irp, STATUS_INVALID_DEVICE_REQUEST);
  if (!SeSinglePrivilegeCheckForCaller(RtlConvertLongToLuid(SE_TCB_PRIVILEGE), Irp->Tail.Overlay.Caller,
                                       Irp->RequestorMode))
    return Done(C, Irp, STATUS_PRIVILEGE_NOT_HELD);
  HANDLE handle;
  if (!HandleOfRequest(Irp, &handle)) return Done(C, Irp, STATUS_INVALID_PARAMETER);
  PVOID object = nullptr;
  NTSTATUS s = ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, Irp->RequestorMode, &object, nullptr);
  if (!NT_SUCCESS(s)) return Done(C, Irp, s);
  PDEVICE_OBJECT real = static_cast<PFILE_OBJECT>(object)->DeviceObject;

  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  try {
    for (PLIST_ENTRY e = FsData.VcbQueue.Flink; e != &FsData.VcbQueue;) {
      Vcb* v = FS_CONTAINING(e, Vcb, VcbLinks);
      e = e->Flink;  // the dismount check may delete it
      if (v->Vpb && v->Vpb->RealDevice == real) InvalidateVolume(C, v);
    }
  } catch (...) {
    ExReleaseResourceLite(&FsData.DataResource);
    ObDereferenceObject(object);
    throw;
  }
  ExReleaseResourceLite(&FsData.DataResource);
  ObDereferenceObject(object);
  return Done(C, Irp, STATUS_SUCCESS);
}
