// Waiting for objects, sleeping and the tick count, all on the kernel stand-in's one clock.
#include <nt/clock.h>
#include <nt/ke.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "handle_table.h"
#include "named_objects.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace {

constexpr LONGLONG kUnitsPerMs = 10000;  // kernel time-outs count 100 ns
// How long a wait for local and named objects together waits on the local ones at a time.
constexpr DWORD kMixedSliceMs = 5;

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

// Waits for any of local and named objects together. The host's objects and this process's
// cannot be waited for in one wait: each side is tried in turn, the local one for a short slice,
// until one of them is taken or the time is up. Nothing is ever taken from both.
DWORD WaitForAnyMixed(const std::vector<DWORD>& NamedAt, const std::vector<uint32_t>& HostHandles,
                      const std::vector<DWORD>& LocalAt, PVOID* LocalObjects, DWORD Milliseconds) {
  const uint64_t start = NtClockNowMs();
  for (;;) {
    const DWORD named = win32::WaitForNamedObjects(HostHandles, false, 0);
    if (named == WAIT_FAILED) return WAIT_FAILED;
    if (named != WAIT_TIMEOUT) {
      const DWORD base = named >= WAIT_ABANDONED_0 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      return base + NamedAt[named - base];
    }
    const uint64_t elapsed = NtClockNowMs() - start;
    DWORD slice = kMixedSliceMs;
    if (Milliseconds != INFINITE) {
      if (elapsed >= Milliseconds) return WAIT_TIMEOUT;
      slice = static_cast<DWORD>(std::min<uint64_t>(slice, Milliseconds - elapsed));
    }
    LARGE_INTEGER timeout;
    const DWORD local = WaitResultOf(KeWaitForMultipleObjects(static_cast<ULONG>(LocalAt.size()), LocalObjects, WaitAny,
                                                              UserRequest, UserMode, FALSE,
                                                              TimeoutOf(slice, &timeout), nullptr),
                                     static_cast<DWORD>(LocalAt.size()));
    if (local == WAIT_FAILED) return WAIT_FAILED;
    if (local != WAIT_TIMEOUT) {
      const DWORD base = local >= WAIT_ABANDONED_0 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      return base + LocalAt[local - base];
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
