// The profile reader's walk over outside text: any text is walked, and what it finds lies
// inside the text, a value without blanks at its ends.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profile_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  for (const char* key : {static_cast<const char*>(nullptr), "Key"}) {
    const ProfileSearch found = SearchProfile(text, "Section", key, nullptr);
    if (found.SectionEnd > text.size()) std::abort();
    if (!found.LineFound) continue;
    if (found.LineBegin > found.LineEnd || found.LineEnd > text.size()) std::abort();
    const char* begin = text.data() + found.LineBegin;
    if (found.Value.data() < begin || found.Value.data() + found.Value.size() > text.data() + found.LineEnd) std::abort();
    if (!found.Value.empty() && (found.Value.front() == ' ' || found.Value.back() == ' ')) std::abort();
  }
  return 0;
}
