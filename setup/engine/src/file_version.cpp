// File versions as the engine compares them: four 16-bit numbers in one 64-bit value.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "setup/setup_engine.h"

namespace {
constexpr int kParts = 4;
constexpr int kPartBits = 16;
// A larger number is cut to its low 16 bits, not clamped: 65537 counts as 1.
constexpr uint64_t kPartMask = 0xFFFF;
}  // namespace

// The first number lands in the top 16 bits, so a plain integer comparison orders versions, with
// 9.10 above 9.9. "9.10.76" gives 0x0009000A004C0000 and "9.10.76a" gives 0x0009000A004C0041.
uint64_t ParseVersionText(LPCSTR Text) {
  if (!Text) return 0;
  std::string text = Text;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  uint64_t parts[kParts] = {};
  // A trailing letter is the fourth number: "9.10.76a" is 9, 10, 76 and 'A'.
  if (!text.empty() && std::isalpha(static_cast<unsigned char>(text.back()))) {
    // Upper case makes "76a" and "76A" equal.
    parts[kParts - 1] = static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(text.back())));
    text.pop_back();
  }
  size_t at = 0;
  for (int i = 0; i < kParts && at <= text.size(); ++i) {
    const size_t dot = text.find('.', at);
    const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    // The letter took the fourth place; a fourth number does not overwrite it.
    if (!part.empty() && !(i == kParts - 1 && parts[i])) parts[i] = std::strtoull(part.c_str(), nullptr, 10) & kPartMask;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  uint64_t value = 0;
  for (uint64_t part : parts) value = (value << kPartBits) | part;
  return value;
}

// Reads the FileVersion text and not the resource's fixed binary version, because only the text
// can carry the trailing letter.
uint64_t GetFileVersion64(LPCSTR Path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(Path, &handle);
  if (size == 0) return 0;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(Path, 0, size, block.data())) return 0;
  struct Translation {
    WORD Language, CodePage;
  }* translations = nullptr;
  UINT length = 0;
  // Used when the resource lists no translation: US English with the Unicode code page. Otherwise
  // the first listed translation replaces it.
  char query[64] = "\\StringFileInfo\\040904B0\\FileVersion";
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translations), &length) &&
      length >= sizeof(Translation))
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion", translations[0].Language,
                  translations[0].CodePage);
  LPSTR version = nullptr;
  if (!VerQueryValueA(block.data(), query, reinterpret_cast<LPVOID*>(&version), &length) || !version) return 0;
  // The text lies inside block, so it is parsed before block is freed.
  return ParseVersionText(version);
}
