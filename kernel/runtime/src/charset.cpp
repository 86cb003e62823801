// The machine's ANSI code page (Windows-1252) and upper-casing of UTF-16 units.
#include <runtime/text.h>

namespace {

// Bytes 0x80..0x9F; the five unassigned ones map to the C1 control of the same value, as the
// system's own tables do. Every other byte is its own code point.
constexpr WCHAR HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

WCHAR ByteToUnit(UCHAR b) {
  return (b >= 0x80 && b <= 0x9F) ? HighControls[b - 0x80] : static_cast<WCHAR>(b);
}

char UnitToByte(WCHAR c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (UCHAR i = 0; i < 32; i++)
    if (HighControls[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

namespace Rtl {

WCHAR towupper(WCHAR c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x039C;  // micro sign
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x0178;
  // Latin Extended-A pairs: upper case on the even units, except in 0x139..0x148 and
  // 0x179..0x17E where it is on the odd ones.
  if ((c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177))
    return (c & 1) ? c - 1 : c;
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E))
    return (c & 1) ? c : c - 1;
  if (c == 0x0192) return 0x0191;
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;  // Greek
  if (c == 0x03C2) return 0x03A3;                                  // final sigma
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;                 // Cyrillic
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  return c;
}

ULONG mbstowcs(WCHAR* wide, const char* narrow, ULONG maximum) {
  if (narrow == nullptr) return 0;
  ULONG n = 0;
  if (wide == nullptr) {
    while (narrow[n] != '\0') n++;
    return n;
  }
  for (; n < maximum; n++) {
    UCHAR b = static_cast<UCHAR>(narrow[n]);
    if (b == 0) {
      wide[n] = 0;
      break;
    }
    wide[n] = ByteToUnit(b);
  }
  return n;
}

ULONG wcstombs(char* narrow, const WCHAR* wide, ULONG maximum) {
  if (wide == nullptr) return 0;
  ULONG n = 0;
  if (narrow == nullptr) {
    while (wide[n] != 0) n++;
    return n;
  }
  for (; n < maximum; n++) {
    if (wide[n] == 0) {
      narrow[n] = '\0';
      break;
    }
    narrow[n] = UnitToByte(wide[n]);
  }
  return n;
}

}  // namespace Rtl
