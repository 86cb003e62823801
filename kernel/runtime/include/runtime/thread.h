// The system lock, system contexts, blocking and waking, system threads and the millisecond
// timer of the runtime library.
//
// Every entry point of a driver that plugs into the core builds a SystemContext on its stack,
// takes the one system lock with ThreadCreateSystemContext and gives it back with
// ThreadDestroySystemContext. Waits release the lock and take it back before they return.
#pragma once
#include <nt/ke.h>
#include <runtime/export.h>

struct PropertyEntry;

struct SystemContext {
  ULONG Tag;     // "THRD" while live, 0 after
  ULONG State;   // 1 from ThreadCreateSystemContext, 0 in a started thread's own context
  PropertyEntry* Properties;
  KEVENT Event;  // signalled exactly when no block of the context is outstanding
  LONG BlockCounter;  // blocks minus unblocks
  PKTHREAD Thread;
  UCHAR Reserved[60];
};
LAYOUT_32(sizeof(SystemContext) == 96);
LAYOUT_32(offsetof(SystemContext, Properties) == 8);
LAYOUT_32(offsetof(SystemContext, Event) == 12);
LAYOUT_32(offsetof(SystemContext, BlockCounter) == 28);
LAYOUT_32(offsetof(SystemContext, Thread) == 32);

constexpr ULONG SYSTEM_CONTEXT_TAG = TAG4('T', 'H', 'R', 'D');

typedef VOID (*THREAD_FUNCTION)(ULONG_PTR Argument);

ZEVRTL_API SystemContext* ThreadCreateSystemContext(SystemContext* Context);
ZEVRTL_API VOID ThreadDestroySystemContext(SystemContext* Context);
ZEVRTL_API SystemContext* ThreadActive();
ZEVRTL_API VOID ThreadBlock(UCHAR NoWait);
ZEVRTL_API UCHAR ThreadBlockTimeout(ULONG Milliseconds);
ZEVRTL_API VOID ThreadUnblock(SystemContext* Context);
ZEVRTL_API VOID ThreadSleep(ULONG Milliseconds);
ZEVRTL_API UCHAR ThreadSetProperty(SystemContext* Context, const CHAR* Name, ULONG Value);
ZEVRTL_API ULONG ThreadGetProperty(SystemContext* Context, const CHAR* Name);
ZEVRTL_API SystemContext* ThreadBeginPreemptive();
ZEVRTL_API VOID ThreadEndPreemptive(SystemContext* Token);
ZEVRTL_API VOID ThreadSystemYield();
ZEVRTL_API UCHAR ThreadIsCriticalWaiting();
ZEVRTL_API SystemContext* ThreadStart(THREAD_FUNCTION Function, ULONG_PTR Argument);
ZEVRTL_API ULONGLONG GetTimer();

// RAII form of the entry-point pattern, for code of this system's drivers.
class SystemLockScope {
 public:
  SystemLockScope() { ThreadCreateSystemContext(&context_); }
  ~SystemLockScope() { ThreadDestroySystemContext(&context_); }
  SystemLockScope(const SystemLockScope&) = delete;
  SystemLockScope& operator=(const SystemLockScope&) = delete;
  SystemContext* Context() { return &context_; }

 private:
  SystemContext context_;
};
