// Long names and 8.3 aliases.
#include <runtime/text.h>
#include <udf/names.h>

namespace udf {

namespace {

// Characters an alias keeps unchanged: digits, capitals and ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool IsLegalInAlias(WCHAR c) {
  if (c >= u'0' && c <= u'9') return true;
  if (c >= u'A' && c <= u'Z') return true;
  for (const char16_t* p = u"!#$%&'()-@^_`{}~"; *p; p++)
    if (c == *p) return true;
  return false;
}

bool SameIgnoringCase(WCHAR a, WCHAR b) { return a == b || Rtl::towupper(a) == Rtl::towupper(b); }

ULONG Length(const WCHAR* s) {
  ULONG n = 0;
  while (s[n]) n++;
  return n;
}

// Takes characters of [From, To) into Out until Limit are written; answers the flags.
ULONG TakeCharacters(const WCHAR* From, const WCHAR* To, ULONG Mode, WCHAR* Out, ULONG* Written, ULONG Limit) {
  ULONG flags = 0;
  bool lastReplaced = false;
  const WCHAR* p = From;
  for (; p < To && *Written < Limit; p++) {
    WCHAR c = *p;
    if (c == u' ') {
      flags |= SHORTNAME_LOSSY;
      continue;
    }
    if (Mode == SHORTNAME_MAP) {
      if (c >= u'a' && c <= u'z') {
        c = WCHAR(c - u'a' + u'A');
        flags |= SHORTNAME_CASE_CHANGED;
      } else if (!IsLegalInAlias(c)) {
        flags |= SHORTNAME_LOSSY;
        if (lastReplaced) continue;
        c = u'_';
        lastReplaced = true;
        Out[(*Written)++] = c;
        continue;
      }
    }
    lastReplaced = false;
    Out[(*Written)++] = c;
  }
  for (; p < To; p++) flags |= SHORTNAME_LOSSY;  // characters left unused
  return flags;
}

}  // namespace

ULONG CompareNames(const WCHAR* Name1, const WCHAR* Name2) {
  if (!Name1 || !Name2) return 0;
  for (; *Name1; Name1++, Name2++)
    if (!SameIgnoringCase(*Name1, *Name2)) return 0;
  return *Name2 == 0;
}

ULONG MakeShortName(WCHAR* Out, const WCHAR* LongName, ULONG Mode) {
  ULONG flags = 0;
  const WCHAR* begin = LongName;
  while (*begin == u'.') begin++;
  const WCHAR* end = LongName + Length(LongName);
  bool trailingDots = false;
  while (end > begin && end[-1] == u'.') {
    end--;
    trailingDots = true;
  }
  if (begin != LongName || trailingDots) flags |= SHORTNAME_LOSSY;
  const WCHAR* dot = nullptr;
  if (!trailingDots)
    for (const WCHAR* p = begin; p < end; p++)
      if (*p == u'.') dot = p;
  ULONG written = 0;
  flags |= TakeCharacters(begin, dot ? dot : end, Mode, Out, &written, kShortBaseCharacters);
  if (dot) {
    Out[written++] = u'.';
    ULONG extensionStart = written;
    flags |= TakeCharacters(dot + 1, end, Mode, Out, &written, extensionStart + kShortExtensionCharacters);
  }
  Out[written] = 0;
  return flags | (written << 16);
}

namespace {

constexpr ULONG kMatchStackDepth = 49;
// Bounds the backtracking so that no pair of names can keep the search running.
constexpr ULONG kMatchStepLimit = 20000;

// A "." followed by stars only, or stars only, match the end of the other string.
bool MatchesEmpty(const WCHAR* Rest) {
  if (*Rest == u'.') Rest++;
  while (*Rest == u'*') Rest++;
  return *Rest == 0;
}

bool MatchNames(const WCHAR* A, const WCHAR* B) {
  if (!*A || !*B) return !*A && !*B;
  struct Pair {
    ULONG I, J;
  } stack[kMatchStackDepth];
  ULONG depth = 0, steps = 0;
  ULONG i = 0, j = 0;
  for (;;) {
    if (++steps > kMatchStepLimit) return false;
    WCHAR a = A[i], b = B[j];
    bool failed = false;
    if (!a || !b) {
      if (MatchesEmpty(a ? A + i : B + j)) return true;
      failed = true;
    } else if (a == u'*' || b == u'*') {
      // The star takes no character, or one more and stays; the path goes on with exactly one.
      Pair alternatives[2] = {a == u'*' ? Pair{i + 1, j} : Pair{i, j + 1},
                              a == u'*' ? Pair{i, j + 1} : Pair{i + 1, j}};
      for (const Pair& p : alternatives)
        if (depth < kMatchStackDepth) stack[depth++] = p;
      i++, j++;
    } else if (a == u'?' || b == u'?' || SameIgnoringCase(a, b)) {
      i++, j++;
    } else {
      failed = true;
    }
    if (failed) {
      if (!depth) return false;
      depth--;
      i = stack[depth].I;
      j = stack[depth].J;
    }
  }
}

constexpr ULONG kPatternCharacters = 13;  // an alias of at most 12 characters and "*"-free
constexpr ULONGLONG kTailNumberLimit = 0x7FFFFFFF;

// The candidate with its tail replaced by "*"; false when it cannot be an alias (too long).
bool DerivePattern(const WCHAR* Candidate, WCHAR (&Pattern)[kPatternCharacters], LONG* Tail) {
  *Tail = -1;
  ULONG out = 0;
  for (ULONG i = 0; Candidate[i];) {
    if (out + 1 >= kPatternCharacters) return false;  // keep room for the terminator
    if (Candidate[i] == u'~' && *Tail < 0) {
      ULONG k = i + 1;
      ULONGLONG number = 0;
      while (Candidate[k] >= u'0' && Candidate[k] <= u'9') {
        number = number * 10 + (Candidate[k] - u'0');
        if (number > kTailNumberLimit) number = kTailNumberLimit;
        k++;
      }
      if (Candidate[k] == u'.' || Candidate[k] == 0) {
        Pattern[out++] = u'*';
        *Tail = LONG(number);
        i = k;
        continue;
      }
    }
    Pattern[out++] = Candidate[i++];
  }
  Pattern[out] = 0;
  return true;
}

}  // namespace

ULONG CompareShortNames(const WCHAR* Name, const WCHAR* Candidate, LONG* Tail) {
  WCHAR pattern[kPatternCharacters];
  LONG tail = -1;
  // A candidate too long for an alias carries no tail; it can still equal the name.
  bool isAlias = DerivePattern(Candidate, pattern, &tail);
  if (!isAlias) tail = -1;
  if (Tail) *Tail = tail;
  if (CompareNames(Name, Candidate)) return tail >= 0 ? SHORTNAME_SAME_WITH_TAIL : SHORTNAME_SAME_NO_TAIL;
  if (tail >= 0 && MatchNames(Name, pattern)) return SHORTNAME_PATTERN_MATCH;
  return SHORTNAME_DIFFERENT;
}

WCHAR* ApplyShortNameTail(WCHAR* Alias, ULONG Number) {
  if (Number < 1 || Number > kMaxShortNameTail) return Alias;
  WCHAR tail[7];
  ULONG tailLength = 0;
  tail[tailLength++] = u'~';
  WCHAR digits[5];
  ULONG n = 0;
  for (ULONG v = Number; v; v /= 10) digits[n++] = WCHAR(u'0' + v % 10);
  while (n) tail[tailLength++] = digits[--n];
  ULONG base = 0;
  while (Alias[base] && Alias[base] != u'.') base++;
  WCHAR extension[kShortExtensionCharacters + 2];
  ULONG extensionLength = 0;
  if (Alias[base] == u'.')
    for (ULONG i = base; Alias[i] && extensionLength < kShortExtensionCharacters + 1; i++)
      extension[extensionLength++] = Alias[i];
  ULONG at = base + tailLength <= kShortBaseCharacters ? base : kShortBaseCharacters - tailLength;
  for (ULONG i = 0; i < tailLength; i++) Alias[at++] = tail[i];
  for (ULONG i = 0; i < extensionLength; i++) Alias[at++] = extension[i];
  Alias[at] = 0;
  return Alias;
}

}  // namespace udf
