// Events, mutexes and semaphores: unnamed ones of this process, named ones the host's.
#include "local_objects.h"
#include "named_objects.h"
#include "win32/error_codes.h"
#include "win32/security_api.h"
#include "win32/sync_api.h"

namespace {

using hostlink::NamedAction;
using hostlink::NamedObjectKind;

// An empty name counts as none, so the create functions make a local object for "" just as for
// null.
bool Named(LPCSTR Name) { return Name && *Name; }

// The error is cleared before the insertion, not after it, so that one set while inserting is
// still there for the caller. A program that looks for ERROR_ALREADY_EXISTS after creating an
// unnamed object finds no stale one.
HANDLE Insert(std::shared_ptr<win32::KernelObject> Object) {
  SetLastError(ERROR_SUCCESS);
  return win32::InsertHandle(std::move(Object));
}

// The open functions go straight to the named objects, without the test of Named. The two zeros
// stand where CreateSemaphoreA passes its counts, which an open has no use for.
HANDLE OpenByName(NamedObjectKind Kind, DWORD DesiredAccess, LPCSTR Name) {
  return win32::OpenNamedObject({Kind, hostlink::kNamedOpenOnly, DesiredAccess, 0, 0, nullptr, Name});
}

}  // namespace

WINBASEAPI HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName) {
  if (Named(lpName)) {
    const uint8_t flags = (bManualReset ? hostlink::kNamedManualReset : 0) | (bInitialState ? hostlink::kNamedInitialState : 0);
    return win32::OpenNamedObject({NamedObjectKind::Event, flags, EVENT_ALL_ACCESS, 0, 0, lpEventAttributes, lpName});
  }
  return Insert(std::make_shared<win32::EventObject>(bManualReset, bInitialState));
}

WINBASEAPI HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  return OpenByName(NamedObjectKind::Event, dwDesiredAccess, lpName);
}

WINBASEAPI BOOL SetEvent(HANDLE hEvent) {
  // Named objects are tried first, here and in the other functions that take a handle; what is not
  // named is then looked up as a local object of the one type that fits.
  if (auto named = win32::NamedObjectOf(hEvent)) return win32::SetNamedEvent(*named);
  auto event = win32::ObjectAs<win32::EventObject>(hEvent);
  if (!event) return FALSE;
  KeSetEvent(&event->Event, 0, FALSE);
  return TRUE;
}

WINBASEAPI BOOL ResetEvent(HANDLE hEvent) {
  if (auto named = win32::NamedObjectOf(hEvent)) return win32::ResetNamedEvent(*named);
  auto event = win32::ObjectAs<win32::EventObject>(hEvent);
  if (!event) return FALSE;
  KeClearEvent(&event->Event);
  return TRUE;
}

WINBASEAPI HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
  if (Named(lpName)) {
    const uint8_t flags = bInitialOwner ? hostlink::kNamedInitialState : 0;
    return win32::OpenNamedObject({NamedObjectKind::Mutex, flags, MUTEX_ALL_ACCESS, 0, 0, lpMutexAttributes, lpName});
  }
  auto mutex = std::make_shared<win32::MutexObject>();
  // The new mutex is free, so this wait returns at once and makes the calling thread its owner. It
  // comes before Insert, while no other thread can reach the mutex through a handle.
  if (bInitialOwner) KeWaitForSingleObject(&mutex->Mutex, UserRequest, UserMode, FALSE, nullptr);
  return Insert(mutex);
}

WINBASEAPI HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  return OpenByName(NamedObjectKind::Mutex, dwDesiredAccess, lpName);
}

WINBASEAPI BOOL ReleaseMutex(HANDLE hMutex) {
  if (auto named = win32::NamedObjectOf(hMutex)) return win32::SignalNamedObject(*named, NamedAction::ReleaseMutex);
  auto mutex = win32::ObjectAs<win32::MutexObject>(hMutex);
  if (!mutex) return FALSE;
  // Only the owner releases; the owner field can equal this thread only while it owns it.
  if (mutex->Mutex.OwnerThread != KeGetCurrentThread() || KeReadStateMutex(&mutex->Mutex) > 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  KeReleaseMutex(&mutex->Mutex, FALSE);
  return TRUE;
}

WINBASEAPI HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                   LONG lMaximumCount, LPCSTR lpName) {
  // Checked ahead of the name, so bad counts are refused for named and unnamed semaphores alike.
  // An initial count equal to the maximum is allowed.
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Named(lpName))
    return win32::OpenNamedObject({NamedObjectKind::Semaphore, 0, SEMAPHORE_ALL_ACCESS, lInitialCount, lMaximumCount,
                                   lpSemaphoreAttributes, lpName});
  return Insert(std::make_shared<win32::SemaphoreObject>(lInitialCount, lMaximumCount));
}

WINBASEAPI HANDLE OpenSemaphoreA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  return OpenByName(NamedObjectKind::Semaphore, dwDesiredAccess, lpName);
}

WINBASEAPI BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  if (auto named = win32::NamedObjectOf(hSemaphore))
    return win32::SignalNamedObject(*named, NamedAction::ReleaseSemaphore, lReleaseCount, lpPreviousCount);
  auto semaphore = win32::ObjectAs<win32::SemaphoreObject>(hSemaphore);
  if (!semaphore) return FALSE;
  // Releases are taken one at a time, so the limit checked holds when the count moves (waits
  // only lower it): a release past the limit changes nothing and is refused.
  std::lock_guard<std::mutex> g(semaphore->ReleaseLock);
  // The count is compared with the limit less the release, as adding the two could overflow. With
  // a limit of 5 and a count of 3, releasing 2 passes (3 > 3 is false) and releasing 3 is refused
  // (3 > 2). Zero and negative releases are caught first and get the same error.
  if (lReleaseCount <= 0 ||
      KeReadStateSemaphore(&semaphore->Semaphore) > semaphore->Semaphore.Limit - lReleaseCount) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // The previous count comes from the release itself, not from the check above, since a wait may
  // have lowered the count in between.
  const LONG previous = KeReleaseSemaphore(&semaphore->Semaphore, 0, lReleaseCount, FALSE);
  if (lpPreviousCount) *lpPreviousCount = previous;
  return TRUE;
}
