// Kernel objects that live in this process: threads, child processes, unnamed events, mutexes
// and semaphores, each on a dispatcher object of the kernel stand-in so that waits on them
// follow the one clock.
#pragma once
#include <nt/ke.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>

#include "handle_table.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace win32 {

class ThreadObject : public KernelObject {
 public:
  ~ThreadObject() override;
  PVOID Waitable() override { return Thread; }
  PKTHREAD Thread = nullptr;  // referenced; signalled when the thread ends
  std::atomic<DWORD> Id{0};
  std::atomic<DWORD> ExitCode{STILL_ACTIVE};
};

// A program started by this one; its end is seen by a thread that waits for it.
class ProcessObject : public KernelObject {
 public:
  ProcessObject() { KeInitializeEvent(&Ended, NotificationEvent, FALSE); }
  PVOID Waitable() override { return &Ended; }
  pid_t Pid = 0;
  KEVENT Ended;
  std::atomic<DWORD> ExitCode{STILL_ACTIVE};
  // The code TerminateProcess gave, for the process it kills.
  std::atomic<DWORD> TerminateCode{STILL_ACTIVE};
};

class EventObject : public KernelObject {
 public:
  explicit EventObject(bool ManualReset, bool Signalled) {
    KeInitializeEvent(&Event, ManualReset ? NotificationEvent : SynchronizationEvent, Signalled);
  }
  PVOID Waitable() override { return &Event; }
  KEVENT Event;
};

class MutexObject : public KernelObject {
 public:
  MutexObject() { KeInitializeMutex(&Mutex, 0); }
  PVOID Waitable() override { return &Mutex; }
  KMUTEX Mutex;
};

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG Count, LONG Limit) { KeInitializeSemaphore(&Semaphore, Count, Limit); }
  PVOID Waitable() override { return &Semaphore; }
  KSEMAPHORE Semaphore;
  std::mutex ReleaseLock;  // one release at a time
};

// GetExitCodeThread and GetExitCodeProcess: the exit code of a thread or process handle.
template <typename T>
BOOL ExitCodeOf(HANDLE Handle, LPDWORD ExitCode) {
  std::shared_ptr<T> object = ObjectAs<T>(Handle);
  if (!object) return FALSE;
  if (!ExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ExitCode = object->ExitCode;
  return TRUE;
}

}  // namespace win32
