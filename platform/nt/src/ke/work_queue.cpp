// The system's worker threads: a few for the critical queue, a few for the delayed queue.
// They start on first use and wait on the one clock's primitives, so an idle queue counts as
// blocked for the virtual clock.
#include <nt/ex.h>
#include <nt/ps.h>
#include <nt/workqueue.h>
#include <nt/ob.h>

#include <deque>
#include <cstring>
#include <mutex>

namespace nt {
namespace {

constexpr ULONG kCriticalWorkers = 5;
constexpr ULONG kDelayedWorkers = 3;
constexpr LONG kQueueLimit = 0x7fffffff;
constexpr ULONG kIoWorkItemTag = TAG4('I', 'o', 'W', 'i');

struct WorkQueue {
  std::mutex Lock;
  std::deque<PWORK_QUEUE_ITEM> Items;
  KSEMAPHORE Ready;  // one count per queued item
  ULONG Workers;
  std::once_flag Started;
};

// Items queued or running on either queue: the machine's shutdown waits until none is left.
LONG g_PendingWork = 0;

WorkQueue& QueueFor(WORK_QUEUE_TYPE Type) {
  // Hyper-critical work shares the critical workers.
  static WorkQueue* queues = [] {
    auto* q = new WorkQueue[2];
    q[0].Workers = kCriticalWorkers;
    q[1].Workers = kDelayedWorkers;
    for (int i = 0; i < 2; ++i) KeInitializeSemaphore(&q[i].Ready, 0, kQueueLimit);
    return q;
  }();
  return queues[Type == DelayedWorkQueue ? 1 : 0];
}

VOID WorkerThread(PVOID Context) {
  auto* q = static_cast<WorkQueue*>(Context);
  for (;;) {
    KeWaitForSingleObject(&q->Ready, Executive, KernelMode, FALSE, nullptr);
    PWORK_QUEUE_ITEM item;
    {
      std::lock_guard<std::mutex> g(q->Lock);
      item = q->Items.front();
      q->Items.pop_front();
    }
    item->List.Flink = nullptr;
    item->WorkerRoutine(item->Parameter);  // may free the item
    InterlockedDecrement(&g_PendingWork);
  }
}

}  // namespace
}  // namespace nt

using namespace nt;

struct IO_WORKITEM {
  WORK_QUEUE_ITEM Item;
  PDEVICE_OBJECT DeviceObject;
  PIO_WORKITEM_ROUTINE Routine;
  PVOID Context;
};

NTKERNELAPI VOID ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType) {
  WorkQueue& q = QueueFor(QueueType);
  std::call_once(q.Started, [&q] {
    for (ULONG i = 0; i < q.Workers; ++i)
      PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, WorkerThread, &q);
  });
  InterlockedIncrement(&g_PendingWork);
  {
    std::lock_guard<std::mutex> g(q.Lock);
    q.Items.push_back(WorkItem);
  }
  KeReleaseSemaphore(&q.Ready, 0, 1, FALSE);
}

NTKERNELAPI PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
  auto* w = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kIoWorkItemTag));
  if (!w) return nullptr;
  memset(w, 0, sizeof(*w));
  w->DeviceObject = DeviceObject;
  return w;
}

NTKERNELAPI VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) { ExFreePoolWithTag(IoWorkItem, kIoWorkItemTag); }

static VOID RunIoWorkItem(PVOID Parameter) {
  auto* w = static_cast<PIO_WORKITEM>(Parameter);
  PDEVICE_OBJECT dev = w->DeviceObject;
  w->Routine(dev, w->Context);  // may free the work item
  ObDereferenceObject(dev);
}

NTKERNELAPI VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                                 WORK_QUEUE_TYPE QueueType, PVOID Context) {
  ObReferenceObject(IoWorkItem->DeviceObject);
  IoWorkItem->Routine = WorkerRoutine;
  IoWorkItem->Context = Context;
  ExInitializeWorkItem(&IoWorkItem->Item, RunIoWorkItem, IoWorkItem);
  ExQueueWorkItem(&IoWorkItem->Item, QueueType);
}

NTKERNELAPI BOOLEAN NtWaitForSystemWork(ULONG Milliseconds) {
  constexpr LONGLONG kPollMs = 5;
  const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(Milliseconds) * 10000;
  while (InterlockedCompareExchange(&g_PendingWork, 0, 0) > 0) {
    if (KeQueryInterruptTime() >= deadline) return FALSE;
    LARGE_INTEGER pause;
    pause.QuadPart = -kPollMs * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  return TRUE;
}
