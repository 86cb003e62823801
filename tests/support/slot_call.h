// Runs a file slot as the core does: inside the system lock, the thread's error code cleared
// first; the code the slot reported comes back in *Code.
#pragma once
#include <fscore/wire/operation_records.h>
#include <runtime/thread.h>

template <typename F>
auto CallSlot(F Body, ULONG* Code = nullptr) {
  static constexpr CHAR kSlotErrorCode[] = "ERRCODE";
  SystemLockScope lock;
  ThreadSetProperty(lock.Context(), kSlotErrorCode, RESULT_SUCCESS);
  auto result = Body();
  if (Code) *Code = ThreadGetProperty(lock.Context(), kSlotErrorCode);
  return result;
}
