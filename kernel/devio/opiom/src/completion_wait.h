// A thread that holds the system lock waiting for a completion another thread reports. The
// waiter's record and its system context live on the waiter's stack, and a spare wake-up may
// have the waiter look at the record at any moment: the completing thread reports and wakes
// under the system lock, which the waiter holds whenever it looks, so the waiter cannot see
// the report and go while the completing thread still uses either.
#pragma once
#include <runtime/thread.h>

struct CompletionWait {
  SystemContext* Thread;
  LONG Done;  // written under the system lock
};

// The waiter, holding the system lock: readies W before the request that will complete it.
VOID CompletionWaitPrepare(CompletionWait* W);
// The waiter blocks until CompletionWaitSignal has run for W.
VOID CompletionWaitBlock(CompletionWait* W);
// The completing thread, with or without the system lock. Results the waiter reads must be
// stored before; W is not touched after this returns.
VOID CompletionWaitSignal(CompletionWait* W);
