// The 250 ms time-out service: a kernel timer whose DPC wakes a worker thread, which runs the
// scheduled callback inside the system lock. Ticks are counted as unblocks of the worker, so a
// tick that arrives while the callback runs is served right after it, not lost.
#include <nt/ke.h>
#include <runtime/sync.h>

#include "timeout_service.h"

namespace {

struct TimeoutService {
  LONG Cancelled;  // read by the DPC on the timer thread: set and read with Interlocked calls
  ULONG_PTR Argument;
  SystemContext* Worker;
  TIMEOUT_CALLBACK Callback;
  LARGE_INTEGER Period;
  KTIMER Timer;
  KDPC Dpc;
  ULONG References;
};
TimeoutService service;

void TimeoutDpc(PKDPC, PVOID, PVOID, PVOID) {
  if (ReadAcquire(&service.Cancelled)) return;
  ThreadUnblock(service.Worker);
  KeSetTimer(&service.Timer, service.Period, &service.Dpc);
}

void TimeoutWorker(ULONG_PTR) {
  SystemContext* me = ThreadActive();
  // Each pass waits for a tick first: a worker that starts late must not run the callback
  // without one. A worker whose service was freed and started again ends instead of running
  // beside the new one.
  for (;;) {
    ThreadBlock(0);
    if (service.References == 0 || service.Worker != me) break;
    if (service.Callback) service.Callback(service.Argument);
  }
}

}  // namespace

ZEVRTL_API UCHAR InitializeTimeout() {
  SystemLockScope entry;
  if (service.References == 0) {
    KeInitializeTimer(&service.Timer);
    KeInitializeDpc(&service.Dpc, TimeoutDpc, &service);
    service.Period.QuadPart = -2500000;
    service.Callback = nullptr;
    InterlockedExchange(&service.Cancelled, 0);
    if (SystemContext* worker = ThreadStart(TimeoutWorker, 0)) {
      service.Worker = worker;
      service.References = 1;
    }
  } else {
    ++service.References;
  }
  return service.References != 0 ? 1 : 0;
}

ZEVRTL_API VOID FreeTimeout() {
  SystemLockScope entry;
  if (service.References == 0) return;
  if (--service.References != 0 || !service.Worker) return;
  // Stop the tick first, so that no DPC reaches the worker after it has ended. A DPC that read
  // the flag before it was set is still running and may set the timer again: wait for it to
  // return, then cancel what it set; one that runs later sees the flag.
  InterlockedExchange(&service.Cancelled, 1);
  KeCancelTimer(&service.Timer);
  KeFlushQueuedDpcs();
  KeCancelTimer(&service.Timer);
  KeRemoveQueueDpc(&service.Dpc);
  KeFlushQueuedDpcs();
  SystemContext* worker = service.Worker;
  service.Worker = nullptr;
  ThreadUnblock(worker);
}

ZEVRTL_API ULONG ScheduleTimeout(ULONG, TIMEOUT_CALLBACK Callback, ULONG_PTR Argument, ULONG) {
  if (service.References == 0) return 0;
  service.Callback = Callback;
  InterlockedExchange(&service.Cancelled, 0);
  service.Argument = Argument;
  KeSetTimer(&service.Timer, service.Period, &service.Dpc);
  return service.References;
}

ZEVRTL_API ULONG CancelTimeout(ULONG) {
  InterlockedExchange(&service.Cancelled, 1);
  return KeCancelTimer(&service.Timer);
}

ULONG TimeoutServiceReferences() { return service.References; }
