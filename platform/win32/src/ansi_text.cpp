// The code pages names pass through: Windows-1252 (the default ANSI code page), ISO 8859-1 and
// UTF-8. The machine's choice is read from its registry once, as a program starts on Windows
// with the code page the system booted with.
#include "ansi_text.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <shared/western_code_page.h>

#include "win32/error_codes.h"
#include "win32/registry_api.h"

namespace win32 {

namespace {

// Converts text between 8-bit code pages and UTF-16, for C++ callers through AnsiToWide and
// WideToAnsi and for programs through the two Windows calls at the end. Those calls check
// arguments and buffer sizes around the same two functions, which first resolve CP_ACP and then
// take either the UTF-8 path or the single-byte one. The one piece of state is the page GetACP
// keeps after its first call. Text that cannot be converted never causes a failure: it turns into
// a replacement character.
constexpr UINT kWesternEuropean = 1252;
constexpr UINT kLatin1 = 28591;
constexpr char16_t kReplacement = 0xFFFD;

// Runs inside GetACP's call_once, so nothing called from here may ask for GetACP again. The last
// error is put back at the end, because a mere conversion can trigger this read.
UINT ReadMachineCodePage() {
  const DWORD saved = GetLastError();
  UINT page = kWesternEuropean;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char value[16] = {};
    // One byte is held back so that the zeroed buffer stays terminated for strtoul, even if the
    // stored text has no terminator.
    DWORD type = 0, size = sizeof(value) - 1;
    if (RegQueryValueExA(key, "ACP", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      char* end = nullptr;
      const unsigned long named = std::strtoul(value, &end, 10);
      // KnownCodePage accepts CP_ACP, so it is excluded here: GetACP has to name a real page, or
      // Resolve would hand back an unresolved one.
      if (end != value && named != CP_ACP && KnownCodePage(static_cast<UINT>(named)))
        page = static_cast<UINT>(named);
    }
    RegCloseKey(key);
  }
  SetLastError(saved);
  return page;
}

UINT Resolve(UINT CodePage) { return CodePage == CP_ACP ? GetACP() : CodePage; }

char16_t SingleByteToWide(UINT CodePage, unsigned char Byte) {
  // Only 0x80 to 0x9F need the table. Any other byte is its own code point, so 0xE9 gives U+00E9.
  if (CodePage == kWesternEuropean && Byte >= 0x80 && Byte < 0xA0) return kWindows1252High[Byte - 0x80];
  return Byte;
}

// The byte of a single-byte code page for C; false when it has none.
bool WideToSingleByte(UINT CodePage, char16_t C, unsigned char* Byte) {
  // U+0080 to U+009F pass straight through for Latin-1 only; in Windows-1252 those bytes belong to
  // the table's characters.
  if (C < 0x80 || (C >= 0xA0 && C < 0x100) || (CodePage == kLatin1 && C < 0x100)) {
    *Byte = static_cast<unsigned char>(C);
    return true;
  }
  if (CodePage != kWesternEuropean) return false;
  // The position in the table gives the byte: a match at index 5 is 0x85.
  for (unsigned i = 0; i < 32; ++i)
    if (kWindows1252High[i] == C) {
      *Byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  return false;
}

void AppendUtf16(char32_t C, std::u16string* Out) {
  if (C < 0x10000) {
    Out->push_back(static_cast<char16_t>(C));
  } else {
    // The 20 bits left after the subtraction are split in two halves of ten. U+1F600 leaves
    // 0xF600, which gives 0xD83D and 0xDE00.
    C -= 0x10000;
    Out->push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
    Out->push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
  }
}

// A bad sequence yields one U+FFFD and skips a single byte, so that valid text right after it
// survives: E2 41 becomes U+FFFD and "A".
std::u16string Utf8ToWide(const std::string& Text) {
  std::u16string out;
  for (size_t i = 0; i < Text.size();) {
    const auto b = static_cast<unsigned char>(Text[i]);
    // The lead byte gives the length; 0 marks a stray continuation byte or a lead that no valid
    // sequence has.
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n != 0 && i + n <= Text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto cb = static_cast<unsigned char>(Text[i + k]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by length. C0 80 decodes to 0, below the 0x80 that two bytes must reach,
    // and is refused.
    if (ok && (c < kLeast[n] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(c, &out);
    i += n;
  }
  return out;
}

std::string WideToUtf8(const char16_t* Text, size_t Chars) {
  std::string out;
  for (size_t i = 0; i < Chars; ++i) {
    // A valid pair is joined and its second half consumed by the ++i: 0xD83D 0xDE00 becomes
    // U+1F600, written as F0 9F 98 80.
    char32_t c = Text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < Chars && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = kReplacement;  // half a pair
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// AnsiToWide and WideToAnsi do not check the page themselves, so the Windows calls ask here first.
bool KnownCodePage(UINT CodePage) {
  return CodePage == CP_ACP || CodePage == kWesternEuropean || CodePage == kLatin1 || CodePage == CP_UTF8;
}

std::u16string AnsiToWide(const std::string& Text, UINT CodePage) {
  const UINT page = Resolve(CodePage);
  if (page == CP_UTF8) return Utf8ToWide(Text);
  std::u16string out;
  out.reserve(Text.size());
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended where char is
  // signed.
  for (char c : Text) out.push_back(SingleByteToWide(page, static_cast<unsigned char>(c)));
  return out;
}

// Unknown and UsedUnknown matter for single-byte pages only. On the UTF-8 path a lone surrogate
// becomes U+FFFD and *UsedUnknown stays false.
std::string WideToAnsi(const char16_t* Text, size_t Chars, UINT CodePage, char Unknown, bool* UsedUnknown) {
  const UINT page = Resolve(CodePage);
  if (UsedUnknown) *UsedUnknown = false;
  if (page == CP_UTF8) return WideToUtf8(Text, Chars);
  std::string out;
  out.reserve(Chars);
  for (size_t i = 0; i < Chars; ++i) {
    unsigned char byte;
    if (!WideToSingleByte(page, Text[i], &byte)) {
      byte = static_cast<unsigned char>(Unknown);
      if (UsedUnknown) *UsedUnknown = true;
      // A pair stands for one character, shown once.
      if (Text[i] >= 0xD800 && Text[i] < 0xDC00 && i + 1 < Chars && Text[i + 1] >= 0xDC00 && Text[i + 1] < 0xE000)
        ++i;
    }
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace win32

// The page is fixed for the life of the process, and threads that arrive during the first read
// wait for it.
WINBASEAPI UINT GetACP() {
  static std::once_flag once;
  static UINT page = 0;
  std::call_once(once, [] { page = win32::ReadMachineCodePage(); });
  return page;
}

WINBASEAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!win32::KnownCodePage(CodePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted, so "abc" gives 4. An explicit length is taken
  // as it is, and no terminator is added.
  const size_t bytes = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const std::u16string wide = win32::AnsiToWide(std::string(lpMultiByteStr, bytes), CodePage);
  if (cchWideChar == 0) return static_cast<int>(wide.size());
  // The whole text is converted before the size is compared, so a buffer that is too small is left
  // untouched.
  if (wide.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(char16_t));
  return static_cast<int>(wide.size());
}

WINBASEAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                   LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte && !lpMultiByteStr) || !win32::KnownCodePage(CodePage) ||
      (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t chars = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    chars = 0;
    while (lpWideCharStr[chars]) ++chars;
    ++chars;
  }
  bool used = false;
  const std::string text =
      win32::WideToAnsi(lpWideCharStr, chars, CodePage, lpDefaultChar ? lpDefaultChar[0] : '?', &used);
  // Set before the size checks, so a size query or a call with too small a buffer reports it too.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, text.data(), text.size());
  return static_cast<int>(text.size());
}
