// Long names and their 8.3 aliases: comparison, construction, tails and collisions.
#include <gtest/gtest.h>
#include <udf/names.h>

#include <string>

namespace udf {
namespace {

// Checks the name functions against exact expected results, mostly from tables of cases. The tests
// follow a name's way to an alias: case-blind comparison, reduction to 8.3, a numeric tail, then
// comparison with an alias already there. None depends on another or on a volume.
TEST(LongNames, CompareIgnoresCaseButNotLength) {
  EXPECT_EQ(CompareNames(u"Readme.TXT", u"README.txt"), 1u);
  EXPECT_EQ(CompareNames(u"Read", u"Readme"), 0u);
  EXPECT_EQ(CompareNames(u"Readme", u"Read"), 0u);
  EXPECT_EQ(CompareNames(u"\u00e9t\u00e9", u"\u00c9T\u00c9"), 1u);
  EXPECT_EQ(CompareNames(nullptr, u"a"), 0u);
}

TEST(ShortNames, MakeFromLongNames) {
  struct Case {
    const WCHAR* longName;
    ULONG mode;
    const WCHAR* alias;
    ULONG flags;
  };
  // Only the last dot starts the extension; an earlier one turns into an underscore, so
  // "archive.tar" becomes ARCHIVE_TAR and is cut to ARCHIVE_. A run of replaced characters, as in
  // "b+++c", leaves a single underscore.
  const Case cases[] = {
      {u"Example Words.extens", SHORTNAME_MAP, u"EXAMPLEW.EXT", SHORTNAME_LOSSY | SHORTNAME_CASE_CHANGED},
      {u"...", SHORTNAME_MAP, u"", SHORTNAME_LOSSY},
      {u"README.TXT", SHORTNAME_MAP, u"README.TXT", 0},
      {u"a+b+++c.t;t", SHORTNAME_MAP, u"A_B_C.T_T", SHORTNAME_LOSSY | SHORTNAME_CASE_CHANGED},
      {u".profile", SHORTNAME_MAP, u"PROFILE", SHORTNAME_LOSSY | SHORTNAME_CASE_CHANGED},
      {u"archive.tar.gz", SHORTNAME_MAP, u"ARCHIVE_.GZ", SHORTNAME_LOSSY | SHORTNAME_CASE_CHANGED},
      {u"name.", SHORTNAME_MAP, u"NAME", SHORTNAME_LOSSY | SHORTNAME_CASE_CHANGED},
      {u"\u00e9t\u00e9\u00e9", SHORTNAME_MAP, u"_T_", SHORTNAME_LOSSY | SHORTNAME_CASE_CHANGED},
      {u"mixed.Txt", SHORTNAME_COPY, u"mixed.Txt", 0},
  };
  for (const Case& c : cases) {
    WCHAR out[kShortNameBufferCharacters];
    ULONG result = MakeShortName(out, c.longName, c.mode);
    EXPECT_EQ(std::u16string(out), std::u16string(c.alias));
    // The result packs two values: flags in the low 16 bits, the alias length in the high 16,
    // which is 12 for EXAMPLEW.EXT.
    EXPECT_EQ(result & 0xFFFF, c.flags) << std::u16string(c.alias).size();
    EXPECT_EQ(result >> 16, std::u16string(c.alias).size());
  }
}

TEST(ShortNames, TailsGoAfterTheBaseOrCutIt) {
  struct Case {
    const WCHAR* alias;
    ULONG number;
    const WCHAR* expected;
  };
  // Base and tail share eight characters: ~1 leaves six of the base, ~99999 only two. The numbers
  // 0 and 100000 leave the alias alone.
  const Case cases[] = {
      {u"ABCDEFGH.TXT", 1, u"ABCDEF~1.TXT"}, {u"AB.TXT", 12, u"AB~12.TXT"},  {u"ABCDEFGH", 99999, u"AB~99999"},
      {u"A", 7, u"A~7"},                      {u"ABCDEFGH.TXT", 0, u"ABCDEFGH.TXT"}, {u"AB", 100000, u"AB"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[kShortNameBufferCharacters];
    std::u16string(c.alias).copy(buffer, kShortNameBufferCharacters);
    // copy does not write a terminator, so it is added here.
    buffer[std::u16string(c.alias).size()] = 0;
    EXPECT_EQ(std::u16string(ApplyShortNameTail(buffer, c.number)), std::u16string(c.expected));
  }
}

TEST(ShortNames, CollisionsWithExistingAliases) {
  struct Case {
    const WCHAR* name;
    const WCHAR* candidate;
    ULONG result;
    LONG tail;
  };
  // The tail is reported even for names that differ, and -1 stands for no numeric tail; a bare ~
  // counts as 0.
  const Case cases[] = {
      {u"readme.txt", u"README.TXT", SHORTNAME_SAME_NO_TAIL, -1},
      {u"README.TXT", u"READ~3.TXT", SHORTNAME_PATTERN_MATCH, 3},
      {u"READ~3.TXT", u"read~3.txt", SHORTNAME_SAME_WITH_TAIL, 3},
      {u"READ~1.TXT", u"READ~.TXT", SHORTNAME_PATTERN_MATCH, 0},
      {u"OTHER.TXT", u"READ~3.TXT", SHORTNAME_DIFFERENT, 3},
      {u"README", u"READ~12", SHORTNAME_PATTERN_MATCH, 12},
      {u"README", u"READ~1.*", SHORTNAME_PATTERN_MATCH, 1},
      {u"A~B.TXT", u"A~B.TXT", SHORTNAME_SAME_NO_TAIL, -1},
      {u"README.TXT", u"READ~X.TXT", SHORTNAME_DIFFERENT, -1},
      // A candidate longer than any alias is compared whole and carries no tail.
      {u"AVERYLONGNAME~1.TXT", u"averylongname~1.txt", SHORTNAME_SAME_NO_TAIL, -1},
      {u"AVERYLONGNAME.TXT", u"AVERYLONG~1234567890.TXT", SHORTNAME_DIFFERENT, -1},
  };
  for (const Case& c : cases) {
    // No case expects 77, so a tail left unwritten fails the check.
    LONG tail = 77;
    EXPECT_EQ(CompareShortNames(c.name, c.candidate, &tail), c.result) << std::string(c.candidate, c.candidate + 3);
    EXPECT_EQ(tail, c.tail);
  }
}

TEST(ShortNames, PathologicalPatternsEndPromptly) {
  // No time is measured: a matcher that tried every way to split 200 letters among the stars would
  // show up as a hang.
  std::u16string name(200, u'A');
  LONG tail;
  EXPECT_EQ(CompareShortNames(name.c_str(), u"A*A*A*A~1.B", &tail), SHORTNAME_DIFFERENT);
}

}  // namespace
}  // namespace udf
