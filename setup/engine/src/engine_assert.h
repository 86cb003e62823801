// The engine's assertions guard programming errors of its callers: a failed one is reported
// with the expression and this source file on the machine's log, and the call goes on.
#pragma once
#include <windows.h>

#include <string>

#define SETUP_ASSERT(expression)                                                                          \
  do {                                                                                                    \
    if (!(expression))                                                                                    \
      OutputDebugStringA(("setup engine assertion failed: " #expression ", file " __FILE__ ", line " +    \
                          std::to_string(__LINE__))                                                       \
                             .c_str());                                                                   \
  } while (0)
