// Unnamed events, mutexes and semaphores of this process.
#include "local_objects.h"
#include "win32/error_codes.h"
#include "win32/sync_api.h"

namespace {

// Objects shared by name between programs are the host's; a name is refused until it serves
// them, rather than make an object other programs cannot see.
bool RefuseName(LPCSTR Name) {
  if (!Name) return false;
  SetLastError(ERROR_NOT_SUPPORTED);
  return true;
}

HANDLE Insert(std::shared_ptr<win32::KernelObject> Object) {
  SetLastError(ERROR_SUCCESS);
  return win32::InsertHandle(std::move(Object));
}

}  // namespace

WINBASEAPI HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (RefuseName(lpName)) return nullptr;
  return Insert(std::make_shared<win32::EventObject>(bManualReset, bInitialState));
}

WINBASEAPI BOOL SetEvent(HANDLE hEvent) {
  auto event = win32::ObjectAs<win32::EventObject>(hEvent);
  if (!event) return FALSE;
  KeSetEvent(&event->Event, 0, FALSE);
  return TRUE;
}

WINBASEAPI BOOL ResetEvent(HANDLE hEvent) {
  auto event = win32::ObjectAs<win32::EventObject>(hEvent);
  if (!event) return FALSE;
  KeClearEvent(&event->Event);
  return TRUE;
}

WINBASEAPI HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  if (RefuseName(lpName)) return nullptr;
  auto mutex = std::make_shared<win32::MutexObject>();
  if (bInitialOwner) KeWaitForSingleObject(&mutex->Mutex, UserRequest, UserMode, FALSE, nullptr);
  return Insert(mutex);
}

WINBASEAPI BOOL ReleaseMutex(HANDLE hMutex) {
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

WINBASEAPI HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (RefuseName(lpName)) return nullptr;
  return Insert(std::make_shared<win32::SemaphoreObject>(lInitialCount, lMaximumCount));
}

WINBASEAPI BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  auto semaphore = win32::ObjectAs<win32::SemaphoreObject>(hSemaphore);
  if (!semaphore) return FALSE;
  // Releases are taken one at a time, so the limit checked holds when the count moves (waits
  // only lower it): a release past the limit changes nothing and is refused.
  std::lock_guard<std::mutex> g(semaphore->ReleaseLock);
  if (lReleaseCount <= 0 ||
      KeReadStateSemaphore(&semaphore->Semaphore) > semaphore->Semaphore.Limit - lReleaseCount) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  const LONG previous = KeReleaseSemaphore(&semaphore->Semaphore, 0, lReleaseCount, FALSE);
  if (lpPreviousCount) *lpPreviousCount = previous;
  return TRUE;
}
