// Number texts, wildcard matching and the Windows-1252 conversions.
#include <gtest/gtest.h>
#include <runtime/text.h>

#include <cstring>
#include <string>

namespace {

// Checks text routines mostly through tables of inputs and expected results, so that a new case is
// one more row. Number texts are written, read back and refused when malformed. The same wildcard
// table drives both the narrow and the wide matcher, with Widen turning its strings into wide
// ones, which keeps the two in step. The conversions are checked for their mapping, their returned
// counts and how far they write into the destination.
TEST(NumberText, LtoaWritesHexWithPrefixAndDecimalPlain) {
  struct Case {
    ULONG value;
    ULONG radix;
    const char* text;
  };
  // In radix 16 the prefix appears only from 10 upwards, since a single digit up to 9 reads the
  // same in both radixes.
  const Case cases[] = {
      {0, 16, "0"},        {9, 16, "9"},           {10, 16, "0xA"},
      {15, 16, "0xF"},     {16, 16, "0x10"},       {255, 16, "0xFF"},
      {256, 16, "0x100"},  {0xFFFFFFFF, 16, "0xFFFFFFFF"},
      {0, 10, "0"},        {7, 10, "7"},           {4294967295u, 10, "4294967295"},
      {1000, 10, "1000"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // Filling the buffer with a letter makes a missing terminator show up as extra text in the
    // comparison. The longest result, 0xFFFFFFFF, needs 11 bytes with its terminator.
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(Rtl::ltoa(c.value, buffer, c.radix), buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << " radix " << c.radix;
  }
}

TEST(NumberText, LtoaOtherRadixEmptiesTheBufferAndFails) {
  for (ULONG radix : {0u, 2u, 8u, 36u}) {
    char buffer[16] = "junk";
    EXPECT_EQ(Rtl::ltoa(42, buffer, radix), nullptr);
    EXPECT_STREQ(buffer, "");
  }
  EXPECT_EQ(Rtl::ltoa(42, nullptr, 10), nullptr);
}

TEST(NumberText, AtolReadsDecimalAndPrefixedHexAndRejectsAnythingElse) {
  struct Case {
    const char* text;
    ULONG value;
  };
  // One character that does not belong turns the whole result into 0, even after valid digits, as
  // with a trailing space. An x after any zeros, or with none before it, selects hex, while a
  // leading zero alone stays decimal: "010" is 10. A value over 32 bits also gives 0 rather than
  // wrapping.
  const Case cases[] = {
      {"0x10", 16},  {"010", 10},      {"12 ", 0},       {"-1", 0},
      {"0x1A", 26},  {"x1A", 26},      {"00x1A", 26},    {"0X1a", 26},
      {"", 0},       {"12;comment", 0}, {"1x2", 0},      {"0x1x", 0},
      {"4294967295", 4294967295u},     {"4294967296", 0}, {"0xFFFFFFFF", 0xFFFFFFFF},
      {"1A", 0},     {"+5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Rtl::atol(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(Rtl::atol(nullptr), 0u);
}

TEST(NumberText, LtoaAndAtolRoundTripInHex) {
  for (ULONG v : {0u, 5u, 10u, 0xABCu, 0x80000000u, 0xFFFFFFFFu}) {
    char buffer[16];
    Rtl::ltoa(v, buffer, 16);
    EXPECT_EQ(Rtl::atol(buffer), v) << buffer;
  }
}

struct MatchCase {
  const char* a;
  const char* b;
  UCHAR expected;
};

// A question mark needs exactly one character, while a star also accepts none. "*.*" needs a real
// dot, so NOEXT fails.
const MatchCase MatchCases[] = {
    {"*.TXT", "readme.txt", 1},
    {"a?c", "ac", 0},
    {"abc", "a*", 1},  // the wildcard may be in either string
    {"*", "", 1},
    {"", "*", 1},
    {"", "", 1},
    {"", "a", 0},
    {"?", "", 0},
    {"a?c", "abc", 1},
    {"a*c", "abbbbc", 1},
    {"a*c", "abbbbd", 0},
    {"*a*b*c*", "xxaxxbxxcxx", 1},
    {"*a*b*c*", "xxaxxcxxbxx", 0},
    {"ABC", "abc", 1},
    {"abc", "abcd", 0},
    {"**", "x", 1},
    {"*x", "*", 1},
    {"*.*", "NOEXT", 0},
    {"*.*", "a.b.c", 1},
};

TEST(Wildcard, NarrowNamesMatchAsExpected) {
  for (const MatchCase& c : MatchCases)
    EXPECT_EQ(StrMatch(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

std::u16string Widen(const char* s) {
  std::u16string w;
  // Going through unsigned char keeps a byte from 0x80 up from being sign-extended into a
  // different wide character.
  for (; *s; s++) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

TEST(Wildcard, WideNamesMatchLikeNarrowOnes) {
  for (const MatchCase& c : MatchCases)
    EXPECT_EQ(WcsMatch(Widen(c.a).c_str(), Widen(c.b).c_str()), c.expected)
        << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(Wildcard, WideComparisonFoldsCaseBeyondAscii) {
  EXPECT_EQ(WcsMatch(u"\u00E9t\u00E9*", u"\u00C9T\u00C9.TXT"), 1);
  EXPECT_EQ(WcsMatch(u"\u0444\u0430\u0439\u043B", u"\u0424\u0410\u0419\u041B"), 1);
  EXPECT_EQ(StrMatch("\xE9", "\xC9"), 0);  // narrow folds ASCII only
}

TEST(Wildcard, NullStringsDoNotMatch) {
  EXPECT_EQ(StrMatch(nullptr, "a"), 0);
  EXPECT_EQ(WcsMatch(u"a", nullptr), 0);
}

// Many stars against a long run that never completes the match: the search is cut off
// rather than running for an exponential time, and a long plain match still succeeds.
TEST(Wildcard, PathologicalPatternsEndQuickly) {
  // The pattern is 60 times "*a" and then a "b" that the run of 300 letters never supplies, so 0
  // is also the true answer. Both argument orders are tried because either string may hold the
  // wildcards.
  std::string stars;
  for (int i = 0; i < 60; i++) stars += "*a";
  stars += "b";
  std::string run(300, 'a');
  EXPECT_EQ(StrMatch(stars.c_str(), run.c_str()), 0);
  EXPECT_EQ(StrMatch(run.c_str(), stars.c_str()), 0);
  std::string name(1000, 'x');
  name += ".txt";
  EXPECT_EQ(StrMatch("*.TXT", name.c_str()), 1);
}

TEST(Charset, TowupperMapsAsciiLatin1AndCommonLetters) {
  struct Case {
    WCHAR in, out;
  };
  // Includes characters a fixed offset would get wrong: 0x00F7 is a division sign and stays,
  // 0x00FF maps outside Latin-1 to 0x0178, and the final sigma 0x03C2 shares its capital with the
  // ordinary sigma.
  const Case cases[] = {
      {u'a', u'A'},       {u'z', u'Z'},       {u'A', u'A'},       {u'1', u'1'},
      {0x00E0, 0x00C0},   {0x00FE, 0x00DE},   {0x00F7, 0x00F7},   {0x00FF, 0x0178},
      {0x00DF, 0x00DF},   {0x0101, 0x0100},   {0x0100, 0x0100},   {0x013A, 0x0139},
      {0x017E, 0x017D},   {0x03B1, 0x0391},   {0x03C2, 0x03A3},   {0x0430, 0x0410},
      {0x0451, 0x0401},   {0x4E00, 0x4E00},
  };
  for (const Case& c : cases) EXPECT_EQ(Rtl::towupper(c.in), c.out) << std::hex << int(c.in);
}

TEST(Charset, Windows1252RoundTripsEveryByte) {
  char narrow[256];
  // Byte 0 would end the string, so the bytes start at 1 and byte i sits at index i - 1. That is
  // why the checks below subtract 1. The 255 characters and the terminator fill the 256 elements
  // exactly.
  for (int i = 1; i < 256; i++) narrow[i - 1] = static_cast<char>(i);
  narrow[255] = 0;
  WCHAR wide[256];
  EXPECT_EQ(Rtl::mbstowcs(wide, narrow, 256), 255u);
  EXPECT_EQ(wide[0x80 - 1], 0x20AC);  // euro sign
  EXPECT_EQ(wide[0x9F - 1], 0x0178);
  EXPECT_EQ(wide[0x81 - 1], 0x0081);
  EXPECT_EQ(wide[0xE9 - 1], 0x00E9);
  char back[256];
  EXPECT_EQ(Rtl::wcstombs(back, wide, 256), 255u);
  EXPECT_STREQ(back, narrow);
}

TEST(Charset, ConversionsRespectTheMaximumAndCountWithoutDestination) {
  WCHAR wide[8];
  for (WCHAR& w : wide) w = u'#';
  EXPECT_EQ(Rtl::mbstowcs(wide, "abcdef", 3), 3u);
  EXPECT_EQ(wide[2], u'c');
  EXPECT_EQ(wide[3], u'#');  // no terminator when the maximum is reached
  // With no destination the maximum is ignored and the full length is returned, without the
  // terminator: 6 here although the maximum is 0.
  EXPECT_EQ(Rtl::mbstowcs(nullptr, "abcdef", 0), 6u);
  EXPECT_EQ(Rtl::mbstowcs(wide, nullptr, 8), 0u);

  char narrow[8];
  std::memset(narrow, '#', sizeof narrow);
  EXPECT_EQ(Rtl::wcstombs(narrow, u"ab\u4E00\u20AC", 8), 4u);
  EXPECT_STREQ(narrow, "ab?\x80");  // no Windows-1252 byte for the ideograph
  EXPECT_EQ(Rtl::wcstombs(nullptr, u"abc", 0), 3u);
}

}  // namespace
