// Long names and their unique 8.3 aliases: comparison ignoring case, alias construction, tail
// numbers and the test whether a name collides with an existing alias.
#pragma once
#include <nt/types.h>

namespace udf {

// Flags in the low word of MakeShortName's result; the alias length is in the high word.
enum : ULONG {
  SHORTNAME_CASE_CHANGED = 0x1,
  SHORTNAME_LOSSY = 0x2,
};
// Modes of MakeShortName.
enum : ULONG {
  SHORTNAME_COPY = 0,
  SHORTNAME_MAP = 2,
};
// Answers of CompareShortNames.
enum : ULONG {
  SHORTNAME_DIFFERENT = 0,
  SHORTNAME_SAME_NO_TAIL = 1,
  SHORTNAME_PATTERN_MATCH = 2,
  SHORTNAME_SAME_WITH_TAIL = 3,
};

constexpr ULONG kShortBaseCharacters = 8;
constexpr ULONG kShortExtensionCharacters = 3;
// Base, ".", extension and the terminator: what every alias buffer holds.
constexpr ULONG kShortNameBufferCharacters = kShortBaseCharacters + 1 + kShortExtensionCharacters + 1;
constexpr ULONG kMaxShortNameTail = 99999;

// 1 when the names are equal ignoring case, else 0.
ULONG CompareNames(const WCHAR* Name1, const WCHAR* Name2);
// Writes the alias into Out (kShortNameBufferCharacters); flags | length << 16.
ULONG MakeShortName(WCHAR* Out, const WCHAR* LongName, ULONG Mode);
// One of the answers above; Tail gets the candidate's tail number, -1 when it has none.
ULONG CompareShortNames(const WCHAR* Name, const WCHAR* Candidate, LONG* Tail);
// Puts "~Number" at the end of the alias's base in place; a number outside 1..99999 leaves
// the alias unchanged.
WCHAR* ApplyShortNameTail(WCHAR* Alias, ULONG Number);

}  // namespace udf
