// Code pages as programs convert with them: Windows-1252 (the machine's ANSI code page unless
// its registry names another), ISO 8859-1 and UTF-8, each way, with what a code page cannot
// hold shown as the default character.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::u16string ToWide(UINT CodePage, const std::string& Bytes) {
  const int n = MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    EXPECT_EQ(n, MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), out.data(), n));
  }
  return out;
}

std::string ToBytes(UINT CodePage, const std::u16string& Text, BOOL* UsedDefault = nullptr) {
  const int n = WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(n, WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n, nullptr,
                                     UsedDefault));
  }
  return out;
}

TEST(CodePages, TextRoundTripsThroughEachCodePage) {
  struct Row {
    UINT CodePage;
    std::string Bytes;
    std::u16string Text;
  };
  const Row rows[] = {
      // The euro sign, an accented letter, Ÿ, and a byte 1252 leaves unassigned.
      {1252, "\x80-caf\xE9-\x9F-\x81", u"\u20AC-caf\u00E9-\u0178-\u0081"},
      {CP_ACP, "Stra\xDF" "e", u"Stra\u00DFe"},
      {28591, "\x80\xE9", u"\u0080\u00E9"},
      {CP_UTF8, "\xE2\x82\xAC caf\xC3\xA9 \xF0\x9F\x98\x80", u"\u20AC caf\u00E9 \U0001F600"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.CodePage);
    EXPECT_EQ(r.Text, ToWide(r.CodePage, r.Bytes));
    BOOL usedDefault = TRUE;
    EXPECT_EQ(r.Bytes, ToBytes(r.CodePage, r.Text, r.CodePage == CP_UTF8 ? nullptr : &usedDefault));
    if (r.CodePage != CP_UTF8) {
      EXPECT_FALSE(usedDefault);
    }
  }
  EXPECT_EQ(1252u, GetACP()) << "the default machine's ANSI code page";
}

TEST(CodePages, WhatACodePageCannotHoldBecomesTheDefaultCharacter) {
  BOOL usedDefault = FALSE;
  // Two characters outside 1252, and one outside the 16-bit range: one mark each.
  EXPECT_EQ("??" "-?.txt", ToBytes(1252, u"\u65E5\u672C-\U0001F600.txt", &usedDefault));
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ("?", ToBytes(28591, u"\u20AC"));
  char out[8] = {};
  EXPECT_EQ(2, WideCharToMultiByte(1252, 0, u"\u0100a", 2, out, sizeof out, "_", nullptr));
  EXPECT_STREQ("_a", out);
  // Bytes that start no UTF-8 character, an overlong form and a cut-off sequence.
  EXPECT_EQ(u"\uFFFDa\uFFFD\uFFFD\uFFFD", ToWide(CP_UTF8, "\xFF" "a\xC0\xAF\xE2"));
  // Half of a pair written as UTF-8 is the replacement character.
  EXPECT_EQ("\xEF\xBF\xBD", ToBytes(CP_UTF8, std::u16string(1, char16_t(0xD800))));
}

TEST(CodePages, SizesTerminatorsAndBadArguments) {
  char16_t wide[8];
  EXPECT_EQ(5, MultiByteToWideChar(1252, 0, "caf\xE9", -1, wide, 8)) << "the terminator counts";
  EXPECT_EQ(u'\0', wide[4]);
  EXPECT_EQ(0, MultiByteToWideChar(1252, 0, "caf\xE9", -1, wide, 4));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  char bytes[4];
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\u00E9", 2, bytes, 3, nullptr, nullptr));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(437, 0, "a", 1, wide, 8)) << "a code page this system does not have";
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(1252, 0, nullptr, 1, wide, 8));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, "?", nullptr)) << "UTF-8 takes no default";
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(1252, 1, "a", 1, wide, 8));
  EXPECT_EQ(DWORD(ERROR_INVALID_FLAGS), GetLastError());
}

}  // namespace
