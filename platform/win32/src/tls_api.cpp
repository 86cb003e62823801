// Thread-local storage by index.
#include "process_globals.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

using win32::kTlsSlots;

// Hands out slot numbers from one table guarded by its lock, while values are read and written in
// the calling thread's own list without that lock. TlsSetValue stores a value together with the
// slot's current generation, and TlsGetValue answers it only while the two still match. TlsFree
// raises the generation, so values left in other threads' lists go stale untouched: one stored at
// generation 4 reads as null at 5, even after TlsAlloc gives the slot out again.
WINBASEAPI DWORD TlsAlloc() {
  win32::TlsIndexes& t = win32::TlsSlots();
  std::lock_guard<std::mutex> g(t.Lock);
  for (uint32_t i = 0; i < kTlsSlots; ++i) {
    if (t.InUse[i]) continue;
    t.InUse[i] = true;
    return i;
  }
  SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return TLS_OUT_OF_INDEXES;
}

WINBASEAPI BOOL TlsFree(DWORD dwTlsIndex) {
  win32::TlsIndexes& t = win32::TlsSlots();
  std::lock_guard<std::mutex> g(t.Lock);
  if (dwTlsIndex >= kTlsSlots || !t.InUse[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.InUse[dwTlsIndex] = false;
  // Every thread's value under the index is void from now on.
  t.Generation[dwTlsIndex].fetch_add(1);
  return TRUE;
}

WINBASEAPI LPVOID TlsGetValue(DWORD dwTlsIndex) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Success clears the last error, so that a stored null can be told from a failure.
  SetLastError(ERROR_SUCCESS);
  const std::vector<win32::TlsValue>& values = win32::ThreadTlsValues();
  // The list grows only when this thread sets a value, so a short one means nothing was stored
  // here.
  if (dwTlsIndex >= values.size()) return nullptr;
  const win32::TlsValue& v = values[dwTlsIndex];
  return v.Generation == win32::TlsSlots().Generation[dwTlsIndex].load() ? v.Value : nullptr;
}

WINBASEAPI BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<win32::TlsValue>& values = win32::ThreadTlsValues();
  if (dwTlsIndex >= values.size()) values.resize(dwTlsIndex + 1);
  values[dwTlsIndex] = {win32::TlsSlots().Generation[dwTlsIndex].load(), lpTlsValue};
  return TRUE;
}
