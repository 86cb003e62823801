#include "completion_wait.h"

VOID CompletionWaitPrepare(CompletionWait* W) {
  W->Thread = ThreadActive();
  W->Done = 0;
}

VOID CompletionWaitBlock(CompletionWait* W) {
  // Each unblock balances one block, so a completion before the first block is not lost.
  while (!W->Done) ThreadBlock(0);
}

VOID CompletionWaitSignal(CompletionWait* W) {
  SystemLockScope lock;
  ThreadUnblock(W->Thread);
  W->Done = 1;
}
