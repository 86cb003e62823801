// Waiting for objects, sleeping and the tick count, all on the kernel stand-in's one clock.
#include <nt/clock.h>
#include <nt/ke.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "handle_table.h"
#include "named_objects.h"
#include "named_objects_watch.h"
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

// A wait's result for the caller's index of the object it names.
DWORD ResultAt(DWORD Result, const std::vector<DWORD>& CallerIndex) {
  const DWORD base = Result >= WAIT_ABANDONED_0 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
  return base + CallerIndex[Result - base];
}

// Waits for any of local and named objects together. The host's objects and this process's
// cannot be taken in one wait: each side is tried without waiting, and when neither can be
// taken the thread blocks on its local objects and on a watch the host keeps on the named ones,
// which takes nothing; whichever comes first is tried again. Nothing is ever taken from both.
DWORD WaitForAnyMixed(const std::vector<DWORD>& NamedAt, const std::vector<uint32_t>& HostHandles,
                      const std::vector<DWORD>& LocalAt, PVOID* LocalObjects, DWORD Milliseconds) {
  const uint64_t start = NtClockNowMs();
  const ULONG localCount = static_cast<ULONG>(LocalAt.size());
  for (;;) {
    const DWORD named = win32::WaitForNamedObjects(HostHandles, false, 0);
    if (named == WAIT_FAILED) return WAIT_FAILED;
    if (named != WAIT_TIMEOUT) return ResultAt(named, NamedAt);
    DWORD left = Milliseconds;
    if (Milliseconds != INFINITE) {
      const uint64_t elapsed = NtClockNowMs() - start;
      left = elapsed >= Milliseconds ? 0 : static_cast<DWORD>(Milliseconds - elapsed);
    }
    // The host's answer comes last among the objects, so a local object ready as well is taken.
    KEVENT seen;
    KeInitializeEvent(&seen, NotificationEvent, FALSE);
    PVOID objects[MAXIMUM_WAIT_OBJECTS + 1];
    std::copy(LocalObjects, LocalObjects + localCount, objects);
    objects[localCount] = &seen;
    std::optional<win32::NamedObjectsWatch> watch;
    if (left) watch.emplace(HostHandles, left, &seen);  // none for a last look
    const ULONG count = localCount + (watch ? 1 : 0);
    LARGE_INTEGER timeout;
    const DWORD got = WaitResultOf(KeWaitForMultipleObjects(count, objects, WaitAny, UserRequest, UserMode, FALSE,
                                                            TimeoutOf(left, &timeout), nullptr),
                                   count);
    if (got == WAIT_FAILED || got == WAIT_TIMEOUT) return got;
    if (got != WAIT_OBJECT_0 + localCount) return ResultAt(got, LocalAt);
    // The host saw a named object that could be taken: the next round takes it, unless another
    // waiter was quicker.
    if (watch->Result() == WAIT_FAILED) {
      SetLastError(watch->Error());
      return WAIT_FAILED;
    }
  }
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
  std::vector<DWORD> namedAt, localAt;  // the caller's index of each named and local object
  std::vector<uint32_t> hostHandles;
  for (DWORD i = 0; i < nCount; ++i) {
    held[i] = win32::ObjectOf(lpHandles[i]);
    if (auto* named = dynamic_cast<win32::HostNamedObject*>(held[i].get())) {
      namedAt.push_back(i);
      hostHandles.push_back(named->Host());
      continue;
    }
    PVOID object = held[i] ? held[i]->Waitable() : nullptr;
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice could never be satisfied.
    for (DWORD j = 0; bWaitAll && j < localAt.size(); ++j) {
      if (objects[j] != object) continue;
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects[localAt.size()] = object;
    localAt.push_back(i);
  }
  if (localAt.empty()) {
    // One event whose state is shared is waited for here, with no message to the host.
    auto* one = nCount == 1 ? static_cast<win32::HostNamedObject*>(held[0].get()) : nullptr;
    if (one && one->Event()) return win32::WaitSharedNamedEvent(*one, dwMilliseconds);
    return win32::WaitForNamedObjects(hostHandles, bWaitAll, dwMilliseconds);
  }
  if (!namedAt.empty()) {
    if (!bWaitAll) return WaitForAnyMixed(namedAt, hostHandles, localAt, objects, dwMilliseconds);
    // All of both kinds cannot be taken at one moment.
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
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
