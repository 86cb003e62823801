// Status normalisation, raising pool and volume events.
#include <nt/fsrtl.h>

#include "hook_slot.h"

// Supplies file systems with status filtering, pool allocation that raises on failure, and volume
// notifications. FsRtlNotifyVolumeEvent passes events to the one routine last stored by
// NtSetVolumeEventListener, shared through a HookSlot; with none stored, a valid event still
// succeeds.
NTKERNELAPI BOOLEAN FsRtlIsNtstatusExpected(NTSTATUS Exception) {
  // Processor faults mean a bug, not a condition a file system handles.
  return Exception != STATUS_DATATYPE_MISALIGNMENT && Exception != STATUS_ACCESS_VIOLATION &&
         Exception != STATUS_ILLEGAL_INSTRUCTION && Exception != STATUS_INSTRUCTION_MISALIGNMENT;
}

NTKERNELAPI NTSTATUS FsRtlNormalizeNtstatus(NTSTATUS Exception, NTSTATUS GenericException) {
  return FsRtlIsNtstatusExpected(Exception) ? Exception : GenericException;
}

NTKERNELAPI PVOID FsRtlAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  PVOID p = ExAllocatePoolWithTag(PoolType, NumberOfBytes, Tag);
  if (!p) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  return p;
}

namespace {
nt::HookSlot<PNT_VOLUME_EVENT_LISTENER>& Listener() {
  static auto* l = new nt::HookSlot<PNT_VOLUME_EVENT_LISTENER>;
  return *l;
}
}  // namespace

NTKERNELAPI VOID NtSetVolumeEventListener(PNT_VOLUME_EVENT_LISTENER Routine, PVOID Context) {
  Listener().Set(Routine, Context);
}

NTKERNELAPI NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT FileObject, ULONG EventCode) {
  if (!FileObject || EventCode < FSRTL_VOLUME_DISMOUNT || EventCode > FSRTL_VOLUME_MOUNT)
    return STATUS_INVALID_PARAMETER;
  // A file object with no volume parameter block reports its own device instead.
  PDEVICE_OBJECT real = FileObject->Vpb ? FileObject->Vpb->RealDevice : FileObject->DeviceObject;
  // Get copies both values under the slot's lock and then releases it, so the routine may itself
  // replace the listener without deadlock.
  auto [routine, context] = Listener().Get();
  if (routine) routine(real, EventCode, context);
  return STATUS_SUCCESS;
}
