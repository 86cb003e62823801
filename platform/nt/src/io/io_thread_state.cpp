// What the I/O manager keeps per thread for file systems: the top-level request, the device to
// verify, the stack limits and whether a request is synchronous.
#include <nt/fsrtl.h>

#include <pthread.h>

#include "ke/dispatcher.h"

NTKERNELAPI PIRP IoGetTopLevelIrp() { return static_cast<PIRP>(nt::CurrentThread()->TopLevelIrp); }

NTKERNELAPI VOID IoSetTopLevelIrp(PIRP Irp) { nt::CurrentThread()->TopLevelIrp = Irp; }

NTKERNELAPI VOID IoGetStackLimits(PULONG_PTR LowLimit, PULONG_PTR HighLimit) {
  thread_local ULONG_PTR low = 0, high = 0;
  if (!high) {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &base, &size);
      pthread_attr_destroy(&attr);
    }
    low = reinterpret_cast<ULONG_PTR>(base);
    high = low + size;
  }
  *LowLimit = low;
  *HighLimit = high;
}

NTKERNELAPI PDEVICE_OBJECT IoGetDeviceToVerify(PETHREAD Thread) {
  return Thread ? static_cast<PDEVICE_OBJECT>(Thread->DeviceToVerify) : nullptr;
}

NTKERNELAPI VOID IoSetDeviceToVerify(PETHREAD Thread, PDEVICE_OBJECT DeviceObject) {
  if (Thread) Thread->DeviceToVerify = DeviceObject;
}

NTKERNELAPI VOID IoSetHardErrorOrVerifyDevice(PIRP Irp, PDEVICE_OBJECT DeviceObject) {
  // IRPs a driver built for itself carry no thread: the error belongs to the caller's thread.
  PETHREAD t = Irp->Tail.Overlay.Thread ? Irp->Tail.Overlay.Thread : nt::CurrentThread();
  t->DeviceToVerify = DeviceObject;
}

NTKERNELAPI BOOLEAN IoIsOperationSynchronous(PIRP Irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  if (!file) file = Irp->Tail.Overlay.OriginalFileObject;
  bool paging = (Irp->Flags & IRP_PAGING_IO) != 0;
  bool synchronousPaging = (Irp->Flags & IRP_SYNCHRONOUS_PAGING_IO) != 0;
  if (paging) return synchronousPaging;
  return (Irp->Flags & IRP_SYNCHRONOUS_API) || (file && (file->Flags & FO_SYNCHRONOUS_IO));
}

namespace {
// Requests from kernel code belong to the system process; its identity is its process id.
constexpr ULONG_PTR kSystemProcessId = 4;
}  // namespace

NTKERNELAPI PEPROCESS IoGetRequestorProcess(PIRP Irp) {
  PIO_CALLER caller = Irp->Tail.Overlay.Caller;
  return reinterpret_cast<PEPROCESS>(caller ? static_cast<ULONG_PTR>(caller->ProcessId) : kSystemProcessId);
}

NTKERNELAPI PEPROCESS PsGetCurrentProcess() { return reinterpret_cast<PEPROCESS>(kSystemProcessId); }
