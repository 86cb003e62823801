/*
 * Turns a file URL into a machine path in one pass: the scheme is matched without regard to case,
 * then each remaining character is unescaped, has its slash turned and is narrowed to a byte.
 */
#include "file_url.h"

namespace sax {
namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Prefix must be lower-case, since only Text is folded.
bool StartsWithIgnoringCase(const std::u16string& Text, const char* Prefix) {
  size_t i = 0;
  for (; Prefix[i]; ++i) {
    if (i >= Text.size()) return false;
    char16_t c = Text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(Prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool PathOfFileUrl(const std::u16string& Url, std::string* Path) {
  constexpr char kScheme[] = "file:///";
  if (!StartsWithIgnoringCase(Url, kScheme)) return false;
  std::string path;
  for (size_t i = sizeof kScheme - 1; i < Url.size(); ++i) {
    char16_t c = Url[i];
    if (c == u'%') {
      // For %20 the digits give 2 * 16 + 0 = 32, a space.
      const int high = i + 2 < Url.size() ? HexValue(Url[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(Url[i + 2]) : -1;
      if (low < 0 || (high == 0 && low == 0)) return false;
      c = static_cast<char16_t>(high * 16 + low);
      i += 2;
    }
    // Coming after the unescaping, this turns %2F into a backslash as well.
    if (c == u'/') c = u'\\';
    // The machine's file names are 8-bit.
    if (c > 0xFF) return false;
    path.push_back(static_cast<char>(c));
  }
  *Path = path;
  return !path.empty();
}

}  // namespace sax
