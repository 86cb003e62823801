// What the locale calls share: the user's own choices of the locale's texts (HKEY_CURRENT_USER
// "Control Panel\International"), and how they answer a text.
#pragma once
#include <cstddef>
#include <string>

#include "win32/base_types.h"

namespace win32 {
// The user's value (REG_SZ, at most MaxChars characters) when set, else Default. The last error
// is left as it was.
std::string UserLocaleValue(const char* Value, const char* Default, size_t MaxChars);
// Copies Text with its terminator into Out: the characters written with the terminator, the
// size needed when Size is 0, or 0 with ERROR_INSUFFICIENT_BUFFER when it does not fit.
int LocaleAnswer(const std::string& Text, LPSTR Out, int Size);
}  // namespace win32
