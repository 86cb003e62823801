// Name expressions with wildcards, and the legality of 8.3 names.
#include <nt/fsrtl.h>
#include <nt/rtl.h>

#include <cstring>
#include <vector>

namespace {

// Matches names against wildcard expressions and tests whether byte strings are legal 8.3 names or
// paths of them. ExpressionMatcher keeps the set of expression positions reachable so far: Close
// adds those reached without using a name character, Step those reached by using one, and the name
// matches if the expression's end is reachable when the name runs out. The legality check is
// separate from the matcher; it splits a path at backslashes and judges one component at a time.
constexpr size_t kShortBaseChars = 8;
constexpr size_t kShortExtensionChars = 3;

bool IsWild(WCHAR C) { return C == u'*' || C == u'?' || C == DOS_STAR || C == DOS_QM || C == DOS_DOT; }

// Expressions are matched as a small automaton over expression positions, one name character
// at a time: linear in both lengths, whatever the input.
class ExpressionMatcher {
 public:
  ExpressionMatcher(const WCHAR* E, size_t ELen, const WCHAR* N, size_t NLen, bool IgnoreCase, PWCHAR Upcase)
      : E_(E), ELen_(ELen), N_(N), NLen_(NLen), IgnoreCase_(IgnoreCase), Upcase_(Upcase) {
    // The last dot is found up front because DOS_STAR treats it differently from earlier ones;
    // without a dot, LastDot_ keeps a value no index reaches.
    for (size_t i = 0; i < NLen; ++i)
      if (N[i] == u'.') LastDot_ = i;
  }

  bool Matches() {
    std::vector<char> now(ELen_ + 1, 0), next(ELen_ + 1, 0);
    now[0] = 1;
    for (size_t n = 0; n <= NLen_; ++n) {
      // Runs once more after the last character, so a trailing star can still reach the end. For
      // A* and AB: A leads to position 1, the star opens 2, B keeps 1 alive, and the final pass
      // opens 2 again, which is the end.
      Close(now, n);
      if (n == NLen_) break;
      std::fill(next.begin(), next.end(), 0);
      bool any = false;
      for (size_t e = 0; e < ELen_; ++e) {
        if (now[e]) any |= Step(e, n, next);
      }
      if (!any) return false;
      now.swap(next);
    }
    return now[ELen_] != 0;
  }

 private:
  // The moves that consume nothing at name position n (always forward in the expression).
  void Close(std::vector<char>& S, size_t n) {
    bool atEnd = n == NLen_;
    // One ascending pass is enough, as a move goes one position forward: in ** the second star
    // sees the mark set by the first.
    for (size_t e = 0; e < ELen_; ++e) {
      if (!S[e]) continue;
      WCHAR c = E_[e];
      if (c == u'*' || c == DOS_STAR || (c == DOS_QM && (atEnd || N_[n] == u'.')) || (c == DOS_DOT && atEnd))
        S[e + 1] = 1;
    }
  }

  bool Step(size_t e, size_t n, std::vector<char>& Next) {
    WCHAR c = E_[e], ch = N_[n];
    switch (c) {
      case u'*':
        Next[e] = 1;
        return true;
      case DOS_STAR:  // anything but the name's last dot
        if (ch == u'.' && n == LastDot_) return false;
        Next[e] = 1;
        return true;
      case u'?':
        Next[e + 1] = 1;
        return true;
      case DOS_QM:
        if (ch == u'.') return false;
        Next[e + 1] = 1;
        return true;
      case DOS_DOT:
        if (ch != u'.') return false;
        Next[e + 1] = 1;
        return true;
      default:
        // Only the name's character is folded, so with IgnoreCase the expression must already be
        // in upper case: A in it matches a, but a in it does not match A.
        if (Fold(ch) != c && ch != c) return false;
        Next[e + 1] = 1;
        return true;
    }
  }

  WCHAR Fold(WCHAR C) const {
    if (!IgnoreCase_) return C;
    return Upcase_ ? Upcase_[C] : RtlUpcaseUnicodeChar(C);
  }

  const WCHAR* E_;
  size_t ELen_;
  const WCHAR* N_;
  size_t NLen_;
  bool IgnoreCase_;
  PWCHAR Upcase_;
  size_t LastDot_ = static_cast<size_t>(-1);
};

bool IsLegalFatCharacter(UCHAR C, bool WildCardsPermissible) {
  // Must come first: strchr also finds the terminating zero, so a zero byte would otherwise count
  // as a wildcard.
  if (C < 0x20) return false;
  if (std::strchr("*?<>\"", C)) return WildCardsPermissible;
  return !std::strchr("+,/:;=[\\]|", C);
}

// One component of an 8.3 name: a base of 1 to 8 characters, optionally a dot and an extension
// of up to 3; neither part ends in a space.
bool IsLegalShortComponent(const char* S, size_t Len, bool Wild) {
  if (Len == 0) return false;
  // The dot names need their own case, as their empty base would fail below.
  if ((Len == 1 && S[0] == '.') || (Len == 2 && S[0] == '.' && S[1] == '.')) return true;
  const char* dot = static_cast<const char*>(memchr(S, '.', Len));
  size_t base = dot ? static_cast<size_t>(dot - S) : Len;
  size_t ext = dot ? Len - base - 1 : 0;
  if (base == 0 || base > kShortBaseChars || ext > kShortExtensionChars) return false;
  // Rejects NAME. and A.B.C, while README.TXT passes with base 6 and extension 10 - 6 - 1 = 3.
  if (dot && (ext == 0 || memchr(dot + 1, '.', ext))) return false;
  if (S[base - 1] == ' ' || (ext && S[Len - 1] == ' ')) return false;
  for (size_t i = 0; i < Len; ++i)
    if (S[i] != '.' && !IsLegalFatCharacter(static_cast<UCHAR>(S[i]), Wild)) return false;
  return true;
}

}  // namespace

NTKERNELAPI BOOLEAN FsRtlDoesNameContainWildCards(PUNICODE_STRING Name) {
  if (!Name || !Name->Buffer) return FALSE;
  for (USHORT i = 0; i < Name->Length / sizeof(WCHAR); ++i)
    if (IsWild(Name->Buffer[i])) return TRUE;
  return FALSE;
}

NTKERNELAPI BOOLEAN FsRtlIsNameInExpression(PUNICODE_STRING Expression, PUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                            PWCHAR UpcaseTable) {
  size_t eLen = Expression->Buffer ? Expression->Length / sizeof(WCHAR) : 0;
  size_t nLen = Name->Buffer ? Name->Length / sizeof(WCHAR) : 0;
  if (eLen == 0) return nLen == 0;
  return ExpressionMatcher(Expression->Buffer, eLen, Name->Buffer, nLen, IgnoreCase, UpcaseTable).Matches();
}

NTKERNELAPI BOOLEAN FsRtlIsFatDbcsLegal(ANSI_STRING DbcsName, BOOLEAN WildCardsPermissible,
                                        BOOLEAN PathNamePermissible, BOOLEAN LeadingBackslashPermissible) {
  const char* s = DbcsName.Buffer;
  size_t len = s ? DbcsName.Length : 0;
  if (len && s[0] == '\\') {
    if (!LeadingBackslashPermissible) return FALSE;
    ++s;
    --len;
  }
  if (len == 0) return FALSE;
  for (;;) {
    const char* sep = static_cast<const char*>(memchr(s, '\\', len));
    if (sep && !PathNamePermissible) return FALSE;
    size_t part = sep ? static_cast<size_t>(sep - s) : len;
    if (!IsLegalShortComponent(s, part, WildCardsPermissible)) return FALSE;
    if (!sep) return TRUE;
    s = sep + 1;
    // For A\B the part is 1 long and the length goes from 3 to 1. After a trailing backslash
    // nothing is left, and the empty component is refused on the next turn.
    len -= part + 1;
  }
}
