/*
 * Decodes UTF-8 into UTF-16 in one pass, taking the sequence length from the lead byte. A sequence
 * cut short or with a bad continuation byte costs one U+FFFD and one byte, and decoding resumes at
 * the next byte.
 */
#include "utf16_text.h"

namespace sax {

std::u16string Utf16Of(const char* Text, size_t Length) {
  std::u16string out;
  out.reserve(Length);
  const auto* s = reinterpret_cast<const unsigned char*>(Text);
  for (size_t i = 0; i < Length;) {
    const unsigned char lead = s[i];
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool ok = extra >= 0 && i + extra < Length;
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || c > 0x10FFFF) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which gives the surrogates 0xD83D and 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace sax
