// Threads of a program: system threads of the kernel stand-in, so that the one clock counts
// them from their start, with the exit code and id a program asks for.
#include <nt/ob.h>
#include <nt/ps.h>
#include <pthread.h>
#include <unistd.h>

#include <memory>

#include "local_objects.h"
#include "named_objects.h"
#include "window_state.h"
#include "win32/error_codes.h"
#include "win32/file_api.h"

namespace {

// What a new thread starts with; the creator waits until the thread has taken it.
struct ThreadStart {
  std::shared_ptr<win32::ThreadObject> Object;
  LPTHREAD_START_ROUTINE Routine;
  LPVOID Parameter;
  KEVENT Started;
};

// The calling thread's object when CreateThread made it (its own; nothing guards it).
thread_local win32::ThreadObject* currentThread = nullptr;

// What the thread leaves behind: its windows and queue, and the named mutexes it owns.
void EndThread() {
  win32::EndThreadWindows();
  win32::EndThreadNamedObjects();
}

VOID RunThread(PVOID Context) {
  auto* start = static_cast<ThreadStart*>(Context);
  std::shared_ptr<win32::ThreadObject> self = start->Object;
  const LPTHREAD_START_ROUTINE routine = start->Routine;
  const LPVOID parameter = start->Parameter;
  self->Id = static_cast<DWORD>(gettid());
  currentThread = self.get();
  KeSetEvent(&start->Started, 0, FALSE);  // the creator frees the record from here on
  // The code is set before the thread's object is signalled, as the stand-in signals it last.
  self->ExitCode = routine(parameter);
  EndThread();
  currentThread = nullptr;
}

}  // namespace

namespace win32 {
ThreadObject::~ThreadObject() {
  if (Thread) ObDereferenceObject(Thread);
}
}  // namespace win32

WINBASEAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE lpStartAddress,
                               LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto object = std::make_shared<win32::ThreadObject>();
  HANDLE handle = win32::InsertHandle(object);
  if (!handle) return nullptr;
  ThreadStart start{object, lpStartAddress, lpParameter, {}};
  KeInitializeEvent(&start.Started, NotificationEvent, FALSE);
  HANDLE kernelHandle = nullptr;
  NTSTATUS s = PsCreateSystemThread(&kernelHandle, 0, nullptr, nullptr, nullptr, RunThread, &start);
  if (!NT_SUCCESS(s)) {
    win32::RemoveHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  PVOID thread = nullptr;
  ObReferenceObjectByHandle(kernelHandle, 0, nullptr, KernelMode, &thread, nullptr);
  ZwClose(kernelHandle);
  object->Thread = static_cast<PKTHREAD>(thread);
  KeWaitForSingleObject(&start.Started, Executive, KernelMode, FALSE, nullptr);
  if (lpThreadId) *lpThreadId = object->Id;
  return handle;
}

WINBASEAPI __attribute__((noreturn)) VOID ExitThread(DWORD dwExitCode) {
  EndThread();
  if (currentThread) {
    currentThread->ExitCode = dwExitCode;
    currentThread = nullptr;
    PsTerminateSystemThread(STATUS_SUCCESS);
  }
  pthread_exit(nullptr);
}

WINBASEAPI BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  return win32::ExitCodeOf<win32::ThreadObject>(hThread, lpExitCode);
}

WINBASEAPI HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
WINBASEAPI DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

WINBASEAPI BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  if (hThread == GetCurrentThread()) ExitThread(dwExitCode);
  std::shared_ptr<win32::ThreadObject> thread = win32::ObjectAs<win32::ThreadObject>(hThread);
  if (!thread) return FALSE;
  if (thread.get() == currentThread) ExitThread(dwExitCode);
  if (thread->ExitCode != STILL_ACTIVE) return TRUE;  // ended already: nothing to cut off
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

namespace {

// What a thread of _beginthread starts with: it waits until its handle is known, so that it
// can close it as it ends.
struct RuntimeThreadStart {
  void (*Routine)(void*);
  void* Argument;
  HANDLE Handle = nullptr;
  KEVENT HandleKnown;
};

DWORD RunRuntimeThread(LPVOID Parameter) {
  // Shared with the starter, which may still be setting the event as this thread wakes.
  std::unique_ptr<std::shared_ptr<RuntimeThreadStart>> owned(static_cast<std::shared_ptr<RuntimeThreadStart>*>(Parameter));
  std::shared_ptr<RuntimeThreadStart> start = *owned;
  owned.reset();
  KeWaitForSingleObject(&start->HandleKnown, Executive, KernelMode, FALSE, nullptr);
  const HANDLE handle = start->Handle;
  void (*routine)(void*) = start->Routine;
  void* argument = start->Argument;
  start.reset();
  routine(argument);
  CloseHandle(handle);
  return 0;
}

}  // namespace

WINBASEAPI uintptr_t _beginthread(void (*start_address)(void*), unsigned, void* arglist) {
  constexpr uintptr_t kFailed = static_cast<uintptr_t>(-1);
  if (!start_address) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  auto start = std::make_shared<RuntimeThreadStart>();
  start->Routine = start_address;
  start->Argument = arglist;
  KeInitializeEvent(&start->HandleKnown, NotificationEvent, FALSE);
  auto* parameter = new std::shared_ptr<RuntimeThreadStart>(start);
  HANDLE handle = CreateThread(nullptr, 0, RunRuntimeThread, parameter, 0, nullptr);
  if (!handle) {
    delete parameter;
    return kFailed;
  }
  start->Handle = handle;
  KeSetEvent(&start->HandleKnown, 0, FALSE);
  return reinterpret_cast<uintptr_t>(handle);
}
