// Closing a handle of any kind of object.
#include "handle_table.h"
#include "win32/error_codes.h"
#include "win32/file_api.h"

WINBASEAPI BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<win32::KernelObject> object = win32::RemoveHandle(hObject);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Closed();
}
