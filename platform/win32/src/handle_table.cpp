// The process's handle table: handle value (n + 1) * 4 names slot n.
#include "handle_table.h"

#include <mutex>
#include <vector>

#include "process_globals.h"
#include "win32/error_codes.h"

namespace win32 {
namespace {

// Handles one process may hold open at once, as the host allows.
constexpr size_t kMaxHandles = 16384;
constexpr uintptr_t kHandleStep = 4;

// Null and values that are not multiples of 4 give SIZE_MAX, which fails the bounds check in both
// callers. A handle of 4 gives slot 0, and 12 gives slot 2.
size_t SlotOf(HANDLE Handle) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(Handle);
  if (v == 0 || v % kHandleStep) return SIZE_MAX;
  return v / kHandleStep - 1;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> Object) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> g(t.Lock);
  // The lowest empty slot is taken first, so the value of a closed handle can come back naming
  // another object.
  size_t slot = 0;
  while (slot < t.Slots.size() && t.Slots[slot]) ++slot;
  if (slot == kMaxHandles) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (slot == t.Slots.size()) t.Slots.push_back(nullptr);
  t.Slots[slot] = std::move(Object);
  return reinterpret_cast<HANDLE>((slot + 1) * kHandleStep);
}

std::shared_ptr<KernelObject> ObjectOf(HANDLE Handle) {
  HandleTable& t = Handles();
  const size_t slot = SlotOf(Handle);
  std::lock_guard<std::mutex> g(t.Lock);
  if (slot >= t.Slots.size() || !t.Slots[slot]) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The caller gets a share of the object, which keeps it alive if another thread removes the
  // handle meanwhile.
  return t.Slots[slot];
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE Handle) {
  HandleTable& t = Handles();
  const size_t slot = SlotOf(Handle);
  std::lock_guard<std::mutex> g(t.Lock);
  if (slot >= t.Slots.size()) return nullptr;
  // The move leaves the slot null, which marks it free for InsertHandle; the vector itself never
  // shrinks.
  return std::move(t.Slots[slot]);
}

}  // namespace win32
