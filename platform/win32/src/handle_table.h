// The process's handles. Each names a kernel object of this process (a thread, a child process,
// an event ...) or stands for an object the host keeps for it (a file); the object lives while a
// handle to it or a use of it lasts.
#pragma once
#include <memory>

#include "win32/base_types.h"
#include "win32/error_codes.h"

namespace win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The dispatcher object a wait on a handle of this object waits for; null when it cannot
  // be waited for.
  virtual PVOID Waitable() { return nullptr; }
  // Called once as the handle closes: an object the host keeps is let go there.
  virtual BOOL Closed() { return TRUE; }
};

// The new handle, or null (ERROR_NOT_ENOUGH_MEMORY) when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> Object);
// The handle's object, or null (ERROR_INVALID_HANDLE set) when the handle is not open.
std::shared_ptr<KernelObject> ObjectOf(HANDLE Handle);
// The handle's object when it is of type T; null (ERROR_INVALID_HANDLE set) otherwise.
template <typename T>
std::shared_ptr<T> ObjectAs(HANDLE Handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(ObjectOf(Handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
// Takes the handle out of the table and returns its object; null when it was not open.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE Handle);

}  // namespace win32
