// Numbers formatted in the machine's locale as the application formats sizes: the locale's
// separators, grouping by threes, no leading zero, negative order 0, and the decimals it picks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "machine_environment.h"

namespace {

// Gives the formatted text, or "error " and the error code when the call fails, so a test compares
// both outcomes as one string. The separators are read anew on each call, so a change to the
// user's settings shows in the next result.
std::string Format(const char* Value, UINT Digits, UINT Grouping = 3, UINT LeadingZero = 0, UINT NegativeOrder = 0) {
  char decimal[8] = {}, thousand[8] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, sizeof thousand);
  // The structure takes LeadingZero before Grouping, the reverse of this function's parameters;
  // both are UINT, so a swap would compile unnoticed.
  NUMBERFMTA format = {Digits, LeadingZero, Grouping, decimal, thousand, NegativeOrder};
  char out[64] = {};
  SetLastError(0);
  const int n = GetNumberFormatA(LOCALE_USER_DEFAULT, 0, Value, &format, out, sizeof out);
  if (n == 0) return "error " + std::to_string(GetLastError());
  // The returned count includes the terminator.
  EXPECT_EQ(std::strlen(out) + 1, size_t(n));
  return out;
}

TEST(NumberFormat, FormatsAsTheApplicationsSizeTexts) {
  struct Case {
    const char* Value;
    UINT Digits, Grouping, LeadingZero, NegativeOrder;
    // Null where the call must fail with ERROR_INVALID_PARAMETER.
    const char* Expected;
  };
  const std::string invalid = "error " + std::to_string(ERROR_INVALID_PARAMETER);
  // Rounding comes before grouping and sign: 999.995 at two digits carries into a new group as
  // 1,000.00, and -0.001 becomes zero and loses its minus. Grouping 32 means three digits next to
  // the decimal point and then twos, hence 12,34,567.
  const Case cases[] = {
      {"2.5", 2, 3, 0, 0, "2.50"},
      {"0.5", 2, 3, 0, 0, ".50"},
      {"0.5", 2, 3, 1, 0, "0.50"},
      {"4294967296", 0, 3, 0, 0, "4,294,967,296"},
      {"999.995", 2, 3, 0, 0, "1,000.00"},
      {"1.25e+03", 0, 3, 0, 0, nullptr},
      {"-12.5", 0, 3, 0, 0, "(13)"},
      {"-12.5", 1, 3, 0, 1, "-12.5"},
      {"-12.5", 1, 3, 0, 4, "12.5 -"},
      {"-0.001", 2, 3, 1, 1, "0.00"},
      {"1234567", 0, 32, 0, 0, "12,34,567"},
      {"1234567", 0, 0, 0, 0, "1234567"},
      {"0", 0, 3, 0, 0, "0"},
      {"", 0, 3, 0, 0, nullptr},
      {"-", 0, 3, 0, 0, nullptr},
      {"1.2.3", 0, 3, 0, 0, nullptr},
      {"12a", 0, 3, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(c.Expected ? c.Expected : invalid, Format(c.Value, c.Digits, c.Grouping, c.LeadingZero, c.NegativeOrder));
  }
}

TEST(NumberFormat, BufferSizesAsTheLocaleCallsAnswer) {
  // With no format given the locale's own applies, and size 0 asks for the room needed: eight
  // characters and the terminator.
  EXPECT_EQ(9, GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "1234.5", nullptr, nullptr, 0));  // "1,234.50"
  char small[4] = "abc";
  SetLastError(0);
  EXPECT_EQ(0, GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "1234.5", nullptr, small, sizeof small));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // Three letters and the terminator.
  EXPECT_EQ(4, GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, nullptr, 0));
  EXPECT_EQ(0, GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, small, sizeof small));
  EXPECT_EQ(DWORD(ERROR_INVALID_FLAGS), GetLastError());
}

// The user's separators stand in for the locale's, and go back to them when removed.
class UserSeparatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &Key, nullptr));
  }
  void TearDown() override {
    // The values outlive the key's handle, so they are deleted before it closes; left behind, they
    // would change what the other tests here expect.
    RegDeleteValueA(Key, "sDecimal");
    RegDeleteValueA(Key, "sThousand");
    RegCloseKey(Key);
  }
  void Set(const char* Name, const char* Text) {
    // A failed assertion leaves only this helper, and the calling test runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text),
                                            static_cast<DWORD>(std::strlen(Text) + 1)));
  }
  HKEY Key = nullptr;
};

TEST_F(UserSeparatorsTest, TakeTheLocalesPlace) {
  char out[32] = {};
  // Formatting once before the change means that separators remembered from this call would fail
  // the checks below.
  ASSERT_GT(GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "1234.5", nullptr, out, sizeof out), 0);
  EXPECT_STREQ("1,234.50", out);
  Set("sDecimal", ",");
  Set("sThousand", ".");
  // Covers separators passed in by the caller; the call after it covers those the formatter finds
  // itself.
  EXPECT_EQ("1.234,50", Format("1234.5", 2));
  ASSERT_GT(GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "1234.5", nullptr, out, sizeof out), 0);
  EXPECT_STREQ("1.234,50", out);
}

}  // namespace
