// Waiting for objects, sleeping and the tick count, all on the kernel stand-in's one clock.
#include <nt/clock.h>
#include <nt/ke.h>
#include <sched.h>

#include <memory>
#include <vector>

#include "handle_table.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace {

constexpr LONGLONG kUnitsPerMs = 10000;  // kernel time-outs count 100 ns

// A kernel time-out for a wait of Milliseconds: null for none, else relative. A zero time-out
// is relative too (-0 reads as absolute time 0, long past: the wait only tests).
PLARGE_INTEGER TimeoutOf(DWORD Milliseconds, LARGE_INTEGER* Storage) {
  if (Milliseconds == INFINITE) return nullptr;
  Storage->QuadPart = -static_cast<LONGLONG>(Milliseconds) * kUnitsPerMs;
  return Storage;
}

DWORD WaitResultOf(NTSTATUS Status, DWORD Count) {
  const DWORD s = static_cast<DWORD>(Status);
  if (s < WAIT_OBJECT_0 + Count) return s;
  if (s >= WAIT_ABANDONED_0 && s < WAIT_ABANDONED_0 + Count) return s;
  if (s == WAIT_TIMEOUT) return WAIT_TIMEOUT;
  SetLastError(ERROR_INVALID_PARAMETER);
  return WAIT_FAILED;
}

}  // namespace

WINBASEAPI DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The objects are held for the length of the wait, whatever another thread closes.
  std::vector<std::shared_ptr<win32::KernelObject>> held(nCount);
  PVOID objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < nCount; ++i) {
    held[i] = win32::ObjectOf(lpHandles[i]);
    objects[i] = held[i] ? held[i]->Waitable() : nullptr;
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice could never be satisfied.
    for (DWORD j = 0; bWaitAll && j < i; ++j) {
      if (objects[j] != objects[i]) continue;
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  LARGE_INTEGER timeout;
  NTSTATUS s = KeWaitForMultipleObjects(nCount, objects, bWaitAll ? WaitAll : WaitAny, UserRequest, UserMode, FALSE,
                                        TimeoutOf(dwMilliseconds, &timeout), nullptr);
  return WaitResultOf(s, nCount);
}

WINBASEAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

WINBASEAPI VOID Sleep(DWORD dwMilliseconds) {
  LARGE_INTEGER interval;
  if (dwMilliseconds == 0) {
    sched_yield();
  } else if (PLARGE_INTEGER timeout = TimeoutOf(dwMilliseconds, &interval)) {
    KeDelayExecutionThread(UserMode, FALSE, timeout);
  } else {
    // Sleeping for ever: a wait for an event nothing sets.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    KeWaitForSingleObject(&never, UserRequest, UserMode, FALSE, nullptr);
  }
}

WINBASEAPI DWORD GetTickCount() { return static_cast<DWORD>(NtClockNowMs()); }
