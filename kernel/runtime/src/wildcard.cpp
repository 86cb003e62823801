// Wildcard matching of two names, either of which may hold "*" and "?".
//
// The walk keeps a small stack of alternatives to resume from when a path fails. Both the
// stack (49 entries) and the total number of steps are capped, so that a hostile pattern
// such as "*a*a*a...b" costs bounded time: past the cap the answer is "no match".
#include <runtime/text.h>

namespace {

constexpr int MaxAlternatives = 49;
constexpr ULONG MaxSteps = 1u << 20;

struct Position {
  ULONG a;
  ULONG b;
};

char UpperOf(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
WCHAR UpperOf(WCHAR c) { return Rtl::towupper(c); }

template <typename Char>
UCHAR Match(const Char* a, const Char* b) {
  if (a == nullptr || b == nullptr) return 0;
  Position stack[MaxAlternatives];
  int depth = 0;
  auto save = [&](ULONG i, ULONG j) {
    if (depth < MaxAlternatives) stack[depth++] = {i, j};
  };
  ULONG i = 0, j = 0;
  for (ULONG steps = 0; steps < MaxSteps; steps++) {
    Char ca = a[i], cb = b[j];
    bool ok;
    if (ca == 0 && cb == 0) return 1;
    if (ca == '*' || cb == '*') {
      // The star in A is taken first; a star in B then matches it as a character.
      bool starInA = ca == '*';
      Char other = starInA ? cb : ca;
      if (other == 0) {
        // Nothing left to take: the star can only match the empty run.
        if (starInA) i++;
        else j++;
        continue;
      }
      // Alternatives: the star takes this character and stays; the star matches nothing.
      if (starInA) {
        save(i, j + 1);
        save(i + 1, j);
      } else {
        save(i + 1, j);
        save(i, j + 1);
      }
      // Go on with the star matching exactly this one character.
      i++;
      j++;
      continue;
    }
    if (ca == '?' || cb == '?') ok = ca != 0 && cb != 0;
    else ok = ca != 0 && (ca == cb || UpperOf(ca) == UpperOf(cb));
    if (ok) {
      i++;
      j++;
      continue;
    }
    if (depth == 0) return 0;
    depth--;
    i = stack[depth].a;
    j = stack[depth].b;
  }
  return 0;
}

}  // namespace

UCHAR StrMatch(const char* a, const char* b) { return Match(a, b); }
UCHAR WcsMatch(const WCHAR* a, const WCHAR* b) { return Match(a, b); }
