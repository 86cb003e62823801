// A program without resources of its own that links a resource library: asked through its own
// handle, it must not be answered from the library's table. Exits 0 when it is not.
#include <windows.h>

#include "../sample_ids.h"

int main() {
  if (FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_SKIN), RT_BITMAP)) return 1;
  return GetLastError() == ERROR_RESOURCE_DATA_NOT_FOUND ? 0 : 2;
}
