// Identifiers as registry key names use them, in 8-bit text.
#pragma once
#include <cstdio>
#include <string>

#include "com/guid.h"

namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
inline std::string GuidText(REFGUID Guid) {
  // 32 digits, four hyphens and two braces make 38 characters, plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return text;
}

// Reads exactly that form (any case); false for anything else.
inline bool ParseGuid(const std::string& Text, GUID* Guid) {
  static constexpr char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  // sizeof counts the terminator, hence the minus one. Equal lengths also keep the index into
  // kShape in bounds.
  if (Text.size() != sizeof kShape - 1) return false;
  BYTE bytes[16] = {};
  int nibbles = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (kShape[i] != 'x') {
      if (c != kShape[i]) return false;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    // Two digits fill a byte, high one first: "1F" stores 1, then 1 << 4 | 15 = 0x1F.
    bytes[nibbles / 2] = static_cast<BYTE>(bytes[nibbles / 2] << 4 | v);
    ++nibbles;
  }
  // Assembled by shifts because the text gives the numeric fields most significant byte first,
  // whatever the machine's byte order. Guid is written only once the whole text has passed, so a
  // false answer leaves it untouched.
  Guid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  Guid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  Guid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) Guid->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace com
