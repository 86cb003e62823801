// System worker threads: the critical and delayed work queues, and I/O work items that keep
// their device while they wait.
#pragma once
#include "io.h"

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1, HyperCriticalWorkQueue = 2 };

typedef VOID (*PWORKER_THREAD_ROUTINE)(PVOID Parameter);
struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
typedef WORK_QUEUE_ITEM* PWORK_QUEUE_ITEM;

inline VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM Item, PWORKER_THREAD_ROUTINE Routine, PVOID Parameter) {
  Item->List.Flink = nullptr;
  Item->WorkerRoutine = Routine;
  Item->Parameter = Parameter;
}
// The item must stay valid until its routine runs; the routine may free it.
NTKERNELAPI VOID ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType);
// The machine's: waits until no work item is queued or running, up to Milliseconds; FALSE when
// some is still left then. Shutdown calls it before the registry and the drivers' memory go.
NTKERNELAPI BOOLEAN NtWaitForSystemWork(ULONG Milliseconds);

struct IO_WORKITEM;
typedef IO_WORKITEM* PIO_WORKITEM;
typedef VOID (*PIO_WORKITEM_ROUTINE)(PDEVICE_OBJECT DeviceObject, PVOID Context);
NTKERNELAPI PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
NTKERNELAPI VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
// Holds a reference on the device until the routine has returned.
NTKERNELAPI VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                                 WORK_QUEUE_TYPE QueueType, PVOID Context);
