// Text from the parser (UTF-8) as the handlers take it (UTF-16).
#pragma once
#include <string>

namespace sax {

// Malformed sequences (the parser lets none through) become U+FFFD.
std::u16string Utf16Of(const char* Text, size_t Length);
inline std::u16string Utf16Of(const std::string& Text) { return Utf16Of(Text.data(), Text.size()); }

}  // namespace sax
