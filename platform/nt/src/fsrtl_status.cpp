// Status normalisation, raising pool and volume events.
#include <nt/fsrtl.h>

#include <mutex>

// Filters exception statuses, raises when pool allocation fails, and hands volume events to one
// registered listener. NtSetVolumeEventListener and FsRtlNotifyVolumeEvent share that listener
// under one mutex, and a later registration replaces the earlier one.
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
struct VolumeEventListener {
  std::mutex Lock;
  PNT_VOLUME_EVENT_LISTENER Routine = nullptr;
  PVOID Context = nullptr;
};
VolumeEventListener& Listener() {
  static auto* l = new VolumeEventListener;
  return *l;
}
}  // namespace

NTKERNELAPI VOID NtSetVolumeEventListener(PNT_VOLUME_EVENT_LISTENER Routine, PVOID Context) {
  auto& l = Listener();
  std::lock_guard<std::mutex> g(l.Lock);
  l.Routine = Routine;
  l.Context = Context;
}

NTKERNELAPI NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT FileObject, ULONG EventCode) {
  if (!FileObject || EventCode < FSRTL_VOLUME_DISMOUNT || EventCode > FSRTL_VOLUME_MOUNT)
    return STATUS_INVALID_PARAMETER;
  // Without a Vpb, the file object's own device is reported.
  PDEVICE_OBJECT real = FileObject->Vpb ? FileObject->Vpb->RealDevice : FileObject->DeviceObject;
  auto& l = Listener();
  // Held while the routine runs: once NtSetVolumeEventListener returns, no call to the earlier
  // routine is still in progress. The routine must therefore not call either function itself,
  // since std::mutex is not recursive.
  std::lock_guard<std::mutex> g(l.Lock);
  if (l.Routine) l.Routine(real, EventCode, l.Context);
  return STATUS_SUCCESS;
}
