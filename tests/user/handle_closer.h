// Closes a handle when the test leaves, however it leaves.
#pragma once
#include <windows.h>

namespace test {

struct Closer {
  HANDLE Handle;
  ~Closer() {
    if (Handle) CloseHandle(Handle);
  }
};

}  // namespace test
