// The user's own settings of the application, read afresh at each call.
#pragma once
#include <windows.h>

namespace disc {

// The DWORD Name of the user's settings key; Default when it is missing or of another type.
DWORD ReadUserSetting(const char* Name, DWORD Default = 0);

}  // namespace disc
