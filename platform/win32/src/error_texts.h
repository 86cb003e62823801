// The system's text for each error code programs can meet here.
#pragma once
#include "win32/base_types.h"

namespace win32 {
// The text, ending in a line break as the system's texts do; null for a code without one.
const char* ErrorText(DWORD Code);
}  // namespace win32
