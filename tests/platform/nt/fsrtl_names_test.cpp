// Name expressions, 8.3 legality and status normalisation, as tables.
#include <gtest/gtest.h>
#include <nt/fsrtl.h>
#include <nt/rtl.h>

#include <string>

namespace {

// Feeds names and expressions to the matching and legality routines and compares their answers
// with tables. Us wraps a string without copying it, with lengths in bytes, so the string must
// outlive the result; the loops keep it in the table row or in a named variable. The routines
// return BOOLEAN, which is compared with FALSE to get a bool that matches the expected column. The
// last test needs no strings and checks how fault statuses are replaced.
UNICODE_STRING Us(const std::u16string& S) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(S.data());
  u.Length = static_cast<USHORT>(S.size() * sizeof(WCHAR));
  u.MaximumLength = u.Length;
  return u;
}

TEST(NameExpression, MatchesAsTheTableSays) {
  struct Case {
    std::u16string Expression, Name;
    bool IgnoreCase, Expected;
  };
  // In the row for ABC, three of the \">\" signs take the letters and the rest match nothing at
  // the end, as do the quote and \"<\". For ABCD.E the three signs take ABC, and the quote then
  // meets D instead of a dot.
  const Case cases[] = {
      {u"*", u"anything.txt", false, true},
      {u"*", u"", false, true},
      {u"A?C", u"ABC", false, true},
      {u"A?C", u"AC", false, false},
      {u"*.TXT", u"readme.txt", true, true},
      {u"*.TXT", u"readme.txt", false, false},
      {u"*.txt", u"a.b.txt", false, true},
      {u"*a*b*", u"xxaYYbzz", false, true},
      {u"*a*b", u"xxaYYbzz", false, false},
      {u"abc", u"abcd", false, false},
      {u"", u"", false, true},
      {u"", u"a", false, false},
      // The DOS forms: "<" up to the last dot, ">" one character or nothing at a dot or the end,
      // '"' a dot or nothing at the end.
      {u"<.TXT", u"A.B.TXT", true, true},
      {u"<", u"NAME", false, true},
      {u"<\"*", u"NAME", false, true},
      {u"<\"*", u"NAME.EXT", false, true},
      {u">>>>>>>>\"<", u"ABC", false, true},
      {u">>>", u"ABCD", false, false},
      {u">>>\">>>", u"AB.C", false, true},
      {u">>>\">>>", u"ABCD.E", false, false},
      {u"A\"", u"A", false, true},
      {u"A\"", u"A.", false, true},
  };
  for (const Case& c : cases) {
    UNICODE_STRING e = Us(c.Expression), n = Us(c.Name);
    EXPECT_EQ(c.Expected, FsRtlIsNameInExpression(&e, &n, c.IgnoreCase, nullptr) != FALSE)
        << std::string(c.Expression.begin(), c.Expression.end()) << " ~ "
        << std::string(c.Name.begin(), c.Name.end());
  }
}

TEST(NameExpression, LongInputsStayLinear) {
  // 30000 characters make 60000 bytes, which still fits the 16-bit length field.
  std::u16string name(30000, u'a');
  // The name has no b, so the match must fail; a matcher that retried each placement of the stars
  // would take far too long to find that out.
  std::u16string expression = u"*a*a*a*a*a*a*a*a*a*a*b";
  UNICODE_STRING e = Us(expression), n = Us(name);
  EXPECT_FALSE(FsRtlIsNameInExpression(&e, &n, FALSE, nullptr));
}

TEST(NameExpression, WildCardsAreFoundInNames) {
  // The three DOS forms count as wild cards just as the star and question mark do; an empty name
  // has none.
  for (auto [name, wild] : {std::pair<std::u16string, bool>{u"plain.txt", false}, {u"a*", true}, {u"a?b", true},
                            {u"<", true}, {u">", true}, {u"\"", true}, {u"", false}}) {
    UNICODE_STRING n = Us(name);
    EXPECT_EQ(wild, FsRtlDoesNameContainWildCards(&n) != FALSE);
  }
}

TEST(ShortName, LegalityFollowsTheEightDotThreeRules) {
  struct Case {
    const char* Name;
    bool Wild, Path, Backslash, Expected;
  };
  // The flags are tried in pairs: the same name is refused without its flag and accepted with it.
  // A leading dot makes .TXT illegal, yet the directory name \"..\" is legal, and a space may
  // stand inside a part but not at its end.
  const Case cases[] = {
      {"README.TXT", false, false, false, true},  {"ABCDEFGH.TXT", false, false, false, true},
      {"ABCDEFGHI.TXT", false, false, false, false}, {"A.TEXT", false, false, false, false},
      {"A.B.C", false, false, false, false},      {".TXT", false, false, false, false},
      {"NAME.", false, false, false, false},      {"A B.TXT", false, false, false, true},
      {"AB .TXT", false, false, false, false},    {"A+B.TXT", false, false, false, false},
      {"A*.TXT", false, false, false, false},     {"A*.TXT", true, false, false, true},
      {"DIR\\FILE.TXT", false, false, false, false}, {"DIR\\FILE.TXT", false, true, false, true},
      {"\\FILE", false, false, false, false},     {"\\FILE", false, false, true, true},
      {"", false, false, false, false},           {"..", false, false, false, true},
      {"A\x01", false, false, false, false},
  };
  for (const Case& c : cases) {
    ANSI_STRING a;
    RtlInitAnsiString(&a, c.Name);
    EXPECT_EQ(c.Expected, FsRtlIsFatDbcsLegal(a, c.Wild, c.Path, c.Backslash) != FALSE) << c.Name;
  }
}

TEST(StatusNormalisation, FaultsBecomeTheGenericStatus) {
  // An expected status passes through unchanged; the generic one replaces it only in the loop
  // below.
  EXPECT_EQ(STATUS_DISK_FULL, FsRtlNormalizeNtstatus(STATUS_DISK_FULL, STATUS_UNEXPECTED_IO_ERROR));
  for (NTSTATUS fault : {STATUS_ACCESS_VIOLATION, STATUS_DATATYPE_MISALIGNMENT, STATUS_ILLEGAL_INSTRUCTION,
                         STATUS_INSTRUCTION_MISALIGNMENT}) {
    EXPECT_FALSE(FsRtlIsNtstatusExpected(fault));
    EXPECT_EQ(STATUS_UNEXPECTED_IO_ERROR, FsRtlNormalizeNtstatus(fault, STATUS_UNEXPECTED_IO_ERROR));
  }
}

}  // namespace
