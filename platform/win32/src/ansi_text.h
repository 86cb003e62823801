// Names as the A calls take and give them: text of a code page (the machine's ANSI one unless
// named) to UTF-16 and back.
#pragma once
#include <string>

#include "win32/code_page_api.h"

namespace win32 {

// Whether this system converts the code page (CP_ACP is the machine's).
bool KnownCodePage(UINT CodePage);
// Every byte sequence has a UTF-16 form: single-byte code pages map each byte, UTF-8 gives
// U+FFFD for a byte that starts no character.
std::u16string AnsiToWide(const std::string& Text, UINT CodePage = CP_ACP);
// Characters the code page has no byte for become Unknown; *UsedUnknown says whether any did.
std::string WideToAnsi(const char16_t* Text, size_t Chars, UINT CodePage = CP_ACP, char Unknown = '?',
                       bool* UsedUnknown = nullptr);

}  // namespace win32
