// Counted strings, conversions and the version query of the run-time library.
#include <gtest/gtest.h>

#include <nt/ex.h>
#include <nt/rtl.h>
#include <nt/testhooks.h>

#include "machine_fixture.h"

#include <string>

namespace {

// Length is in bytes, so halving it gives the characters; building from a count also reads a
// string whose buffer has no terminator.
std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / 2); }

TEST(RtlStrings, InitCountsBytesAndLeavesRoomForTheTerminator) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, u"abc");
  // Three 16-bit characters make 6 bytes, and the terminator brings the maximum to 8.
  EXPECT_EQ(6, s.Length);
  EXPECT_EQ(8, s.MaximumLength);
  RtlInitUnicodeString(&s, nullptr);
  EXPECT_EQ(0, s.Length);
  EXPECT_EQ(nullptr, s.Buffer);
  ANSI_STRING a;
  RtlInitAnsiString(&a, "hello");
  EXPECT_EQ(5, a.Length);
  EXPECT_EQ(6, a.MaximumLength);
}

TEST(RtlStrings, CopyTruncatesToTheDestinationAndAppendRefusesOverflow) {
  WCHAR buf[4];
  // MaximumLength is in bytes: 8, or four characters, so the copy below keeps four of the six.
  UNICODE_STRING dst = {0, sizeof buf, buf};
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"abcdef");
  RtlCopyUnicodeString(&dst, &src);
  EXPECT_EQ(u"abcd", Text(dst));  // no room left for a terminator, none written

  // Resetting Length empties the string but leaves "abcd" in buf, so a zero at buf[2] can only
  // have come from the append.
  dst.Length = 0;
  EXPECT_EQ(STATUS_SUCCESS, RtlAppendUnicodeToString(&dst, u"ab"));
  EXPECT_EQ(0, buf[2]);  // terminated while room allows
  // "ab" fills 4 bytes and "cde" needs 6 more, over the 8 there are. Unlike the copy, an append
  // that does not fit changes nothing, whereas "cd" below fits exactly.
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, RtlAppendUnicodeToString(&dst, u"cde"));
  EXPECT_EQ(u"ab", Text(dst));
  UNICODE_STRING cd;
  RtlInitUnicodeString(&cd, u"cd");
  EXPECT_EQ(STATUS_SUCCESS, RtlAppendUnicodeStringToString(&dst, &cd));
  EXPECT_EQ(u"abcd", Text(dst));
}

TEST(RtlStrings, CompareOrdersByUpcasedCharactersThenLength) {
  struct Case {
    const char16_t* A;
    const char16_t* B;
    bool CaseInsensitive;
    int Sign;
  } cases[] = {
      {u"abc", u"ABC", true, 0},   {u"abc", u"ABC", false, 1},  {u"ab", u"abc", true, -1},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, 0},            {u"\u0436", u"\u0416", true, 0},
      {u"b", u"A", true, 1},       {u"", u"", false, 0},
  };
  for (const auto& c : cases) {
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, c.A);
    RtlInitUnicodeString(&b, c.B);
    LONG r = RtlCompareUnicodeString(&a, &b, c.CaseInsensitive);
    // Only the sign of the result is compared, so the difference of the two tests reduces it to
    // -1, 0 or 1.
    EXPECT_EQ(c.Sign, (r > 0) - (r < 0)) << std::string(c.A, c.A + 1);
    EXPECT_EQ(c.Sign == 0, RtlEqualUnicodeString(&a, &b, c.CaseInsensitive) != 0);
  }
}

TEST(RtlStrings, AnsiConversionUsesWindows1252AndMarksWhatItLacks) {
  ANSI_STRING a;
  // In Windows-1252 0x80 is U+20AC and 0x9F is U+0178, so merely widening each byte would fail
  // here; 0xE9 keeps its value.
  RtlInitAnsiString(&a, "\x80 caf\xe9 \x9f");
  UNICODE_STRING u;
  // TRUE has the conversion allocate the buffer, which is why u starts uninitialised and is freed
  // below.
  ASSERT_EQ(STATUS_SUCCESS, RtlAnsiStringToUnicodeString(&u, &a, TRUE));
  EXPECT_EQ(u"\u20ac caf\u00e9 \u0178", Text(u));

  UNICODE_STRING w;
  RtlInitUnicodeString(&w, u"\u20ac\u4e2d\u00e9");
  ANSI_STRING back;
  ASSERT_EQ(STATUS_SUCCESS, RtlUnicodeStringToAnsiString(&back, &w, TRUE));
  // U+4E2D has no Windows-1252 character and becomes a question mark, while its neighbours
  // convert.
  EXPECT_EQ(std::string("\x80?\xe9"), std::string(back.Buffer, back.Length));
  EXPECT_EQ(0, back.Buffer[back.Length]);
  RtlFreeAnsiString(&back);
  RtlFreeUnicodeString(&u);
  EXPECT_EQ(nullptr, u.Buffer);

  char small[3];
  // Three bytes hold two characters and the terminator. The result is cut to Length 2 and the
  // status still reports the overflow.
  ANSI_STRING cut = {0, sizeof small, small};
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, RtlUnicodeStringToAnsiString(&cut, &w, FALSE));
  EXPECT_EQ(2, cut.Length);
}

TEST(RtlStrings, ConversionReportsPoolFailure) {
  ANSI_STRING a;
  RtlInitAnsiString(&a, "x");
  UNICODE_STRING u;
  NtPoolFailAfter(0, 1);
  EXPECT_EQ(STATUS_NO_MEMORY, RtlAnsiStringToUnicodeString(&u, &a, TRUE));
  // EXPECT above does not leave the test on failure, so this call is reached either way and later
  // tests do not inherit the failing pool.
  NtPoolFailAfter(0, 0);
}

TEST(RtlStrings, IntegersFormatInEveryBase) {
  struct Case {
    ULONG Value, Base;
    const char16_t* Text;
  } cases[] = {
      {0, 10, u"0"}, {1234, 0, u"1234"}, {0xBEEF, 16, u"BEEF"}, {5, 2, u"101"},
      {8, 8, u"10"}, {0xFFFFFFFF, 10, u"4294967295"},
  };
  for (const auto& c : cases) {
    // Base 2 needs the most room: 32 digits for a ULONG and a terminator, within 40 characters.
    WCHAR buf[40];
    UNICODE_STRING s = {0, sizeof buf, buf};
    ASSERT_EQ(STATUS_SUCCESS, RtlIntegerToUnicodeString(c.Value, c.Base, &s));
    EXPECT_EQ(std::u16string(c.Text), Text(s));
  }
  WCHAR tiny[2];
  UNICODE_STRING s = {0, sizeof tiny, tiny};
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, RtlIntegerToUnicodeString(123, 10, &s));
  // The single digit would fit in tiny, so this status comes from the base 7.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlIntegerToUnicodeString(1, 7, &s));
}

TEST(RtlStrings, IntegersParseWithSignPrefixAndTrailingText) {
  // Base 0 takes the base from the prefix, or decimal without one. A minus sign wraps, so "-1"
  // gives 0xFFFFFFFF, and parsing stops at the first character that is no digit: "12abc" gives 12.
  struct Case {
    const char16_t* Text;
    ULONG Base, Value;
  } cases[] = {
      {u"  42", 0, 42},      {u"-1", 10, 0xFFFFFFFF}, {u"0x1F", 0, 31}, {u"0b101", 0, 5},
      {u"0o17", 0, 15},      {u"ff", 16, 255},        {u"12abc", 10, 12}, {u"", 10, 0},
      {u"+7", 0, 7},
  };
  for (const auto& c : cases) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, c.Text);
    // No case expects 99, so the empty string's 0 must have been written by the call.
    ULONG v = 99;
    ASSERT_EQ(STATUS_SUCCESS, RtlUnicodeStringToInteger(&s, c.Base, &v));
    EXPECT_EQ(c.Value, v);
  }
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, u"1");
  ULONG v;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlUnicodeStringToInteger(&s, 3, &v));
}

TEST(RtlMemory, CompareCountsTheEqualPrefix) {
  // The result is a count of matching bytes, not an ordering: 'c' and 'X' differ at index 2.
  EXPECT_EQ(2u, RtlCompareMemory("abcd", "abXd", 4));
  EXPECT_EQ(4u, RtlCompareMemory("abcd", "abcd", 4));
}

using RtlVersion = MachineFolderTest;

TEST_F(RtlVersion, DefaultsToTheBaseReleaseAndFollowsTheRegistry) {
  RTL_OSVERSIONINFOEXW v = {};
  // The size tells RtlGetVersion which structure it was given; the extended one has the service
  // pack numbers.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(STATUS_SUCCESS, RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&v)));
  EXPECT_EQ(5u, v.dwMajorVersion);
  EXPECT_EQ(1u, v.dwMinorVersion);
  EXPECT_EQ(2600u, v.dwBuildNumber);
  EXPECT_EQ(static_cast<ULONG>(VER_PLATFORM_WIN32_NT), v.dwPlatformId);

  // Keys are created from the parent down, since a registry key needs its parent to exist.
  ASSERT_EQ(STATUS_SUCCESS, RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(u"\\Registry\\Machine\\SOFTWARE\\Microsoft")));
  ASSERT_EQ(STATUS_SUCCESS, RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT")));
  ASSERT_EQ(STATUS_SUCCESS, RtlCreateRegistryKey(RTL_REGISTRY_WINDOWS_NT, const_cast<PWSTR>(u"")));
  auto setText = [](PCWSTR name, const std::u16string& text) {
    // The size is in bytes and includes the terminator: "5.2" is written as 8 bytes.
    return RtlWriteRegistryValue(RTL_REGISTRY_WINDOWS_NT, u"", name, REG_SZ,
                                 const_cast<char16_t*>(text.c_str()),
                                 static_cast<ULONG>((text.size() + 1) * 2));
  };
  ASSERT_EQ(STATUS_SUCCESS, setText(u"CurrentVersion", u"5.2"));
  ASSERT_EQ(STATUS_SUCCESS, setText(u"CurrentBuildNumber", u"3790"));
  ASSERT_EQ(STATUS_SUCCESS, setText(u"CSDVersion", u"Service Pack 2"));
  ASSERT_EQ(STATUS_SUCCESS, RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&v)));
  EXPECT_EQ(5u, v.dwMajorVersion);
  EXPECT_EQ(2u, v.dwMinorVersion);
  EXPECT_EQ(3790u, v.dwBuildNumber);
  EXPECT_EQ(std::u16string(u"Service Pack 2"), std::u16string(v.szCSDVersion));
  // No number was written for the service pack, so the 2 is taken from the CSDVersion text.
  EXPECT_EQ(2, v.wServicePackMajor);

  v.dwOSVersionInfoSize = 12;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&v)));
}

}  // namespace
