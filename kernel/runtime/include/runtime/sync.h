// Semaphores, queues and the 250 ms time-out service, for code that holds the system lock.
// Their waits release the lock and take it back before they return.
#pragma once
#include <runtime/thread.h>

struct SemWaitBlock;

struct Semaphore {
  ULONG Tag;  // "SEM ", 0 once freed
  SystemContext* Owner;
  ULONG Count;  // recursion of the owner; 0 for a granted waiter that has not run yet
  SemWaitBlock* Waiters;
};

struct QueueNode {
  ULONG_PTR Word1, Word2, Word3;
  QueueNode* Next;
};

struct Queue {
  ULONG Tag;  // "EUQ$", 0 once freed
  QueueNode* Head;
  QueueNode** Tail;  // the link field of the last node, or &Head
  SystemContext* Reader;  // the one reader blocked waiting for a message
  Semaphore* ReaderLock;
};

constexpr ULONG SEMAPHORE_TAG = TAG4('S', 'E', 'M', ' ');
constexpr ULONG QUEUE_TAG = TAG4('E', 'U', 'Q', '$');
constexpr ULONG WAIT_FOREVER = 0xFFFFFFFF;

// Flags of QueueRead and QueueReadTimeout.
constexpr ULONG QUEUE_WAIT = 1;
constexpr ULONG QUEUE_PEEK = 2;

typedef VOID (*TIMEOUT_CALLBACK)(ULONG_PTR Argument);

ZEVRTL_API Semaphore* SemAlloc();
ZEVRTL_API Semaphore* SemFree(Semaphore* S);
ZEVRTL_API UCHAR SemLockTimeout(Semaphore* S, ULONG Milliseconds);
ZEVRTL_API UCHAR SemLock(Semaphore* S);
ZEVRTL_API VOID SemUnlock(Semaphore* S);
ZEVRTL_API ULONG SemCheck(Semaphore* S);

ZEVRTL_API Queue* QueueAlloc();
ZEVRTL_API VOID QueueFree(Queue* Q);
ZEVRTL_API ULONG QueueWrite(Queue* Q, ULONG_PTR Word1, ULONG_PTR Word2, ULONG_PTR Word3);
ZEVRTL_API UCHAR QueueReadTimeout(Queue* Q, ULONG Flags, ULONG Milliseconds, PULONG_PTR Out1,
                                  PULONG_PTR Out2, PULONG_PTR Out3);
ZEVRTL_API UCHAR QueueRead(Queue* Q, ULONG Flags, PULONG_PTR Out1, PULONG_PTR Out2, PULONG_PTR Out3);

ZEVRTL_API UCHAR InitializeTimeout();
ZEVRTL_API VOID FreeTimeout();
ZEVRTL_API ULONG ScheduleTimeout(ULONG Ignored1, TIMEOUT_CALLBACK Callback, ULONG_PTR Argument,
                                 ULONG Ignored2);
ZEVRTL_API ULONG CancelTimeout(ULONG Ignored);
