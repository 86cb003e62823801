// The version resource our programs, libraries and drivers carry. They are ELF files, so the
// resource is an ELF section of its own: the magic, then "Key\0Value\0" pairs (FileVersion,
// ProductVersion, ProductName, CompanyName, ...), ended by an empty key. GetFileVersionInfoA reads
// it from the file and gives programs the resource as they query it on Windows.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace version_resource {

constexpr char kSectionName[] = ".zev_version";
constexpr char kMagic[] = "ZEVVER1";  // with its terminator, 8 bytes
constexpr size_t kMagicSize = sizeof(kMagic);
// A section longer than this is taken for a damaged file, not read.
constexpr size_t kMaxSectionSize = 4096;

// A version text ("9.10.76a", "8, 0, 1, 5") as the two 32-bit halves of a fixed version: up to
// four numbers of 16 bits, separated by dots or commas, a trailing letter as the fourth (its
// upper-case code).
inline void SplitVersionText(const char* Text, uint32_t* High, uint32_t* Low) {
  uint16_t parts[4] = {};
  std::string text = Text ? Text : "";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && std::isalpha(static_cast<unsigned char>(text.back()))) {
    parts[3] = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(text.back())));
    text.pop_back();
  }
  size_t part = 0, at = 0;
  while (part < 4 && at <= text.size()) {
    const size_t end = std::min(text.find_first_of(".,", at), text.size());
    if (end > at) parts[part] = static_cast<uint16_t>(std::strtoul(text.substr(at, end - at).c_str(), nullptr, 10));
    ++part;
    at = end + 1;
  }
  *High = (uint32_t{parts[0]} << 16) | parts[1];
  *Low = (uint32_t{parts[2]} << 16) | parts[3];
}

}  // namespace version_resource
