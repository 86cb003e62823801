// Texts programs have the system make: error messages with their inserts, dates and times in
// the machine's locale.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// One call of FormatMessageA and its outcome. Source is the text itself under
// FORMAT_MESSAGE_FROM_STRING, while Id picks the message for the system and module lookups.
struct MessageCase {
  const char* What;
  DWORD Flags;
  const char* Source;
  DWORD Id;
  const char* Expected;  // null: the call fails with Error
  DWORD Error;
};

TEST(FormatMessage, SystemTextsAndInsertsAsProgramsShowThem) {
  const char* file = "E:\\a.txt";
  // Each insert fills one pointer-sized slot: %1 reads the first as a string's address, %2 and %3
  // read the others as numbers through the format between their exclamation marks.
  const DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(file), 3, 0xBEEF};
  // In the row with formats, a bare %1 is taken as a string, %2!d! gives 3, %3!04X! gives BEEF and
  // %n adds the line break. %0 ends the text at once, which is why "and no more" is missing from
  // the escapes row. With the width mask the closing line break becomes a space, so that text ends
  // in one.
  const MessageCase cases[] = {
      {"a system text", FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, "Access is denied.\r\n", 0},
      {"its own line breaks joined", FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
       ERROR_FILE_NOT_FOUND, "The system cannot find the file specified. ", 0},
      {"no text for the code", FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2150, nullptr, ERROR_MR_MID_NOT_FOUND},
      {"a module's table not found", FORMAT_MESSAGE_FROM_HMODULE, nullptr, 2150, nullptr,
       ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"a module then the system", FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_NOT_READY,
       "The device is not ready.\r\n", 0},
      {"inserts with formats", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 holds %2!d! files, %3!04X!%n",
       0, "E:\\a.txt holds 3 files, BEEF\r\n", 0},
      {"an insert used twice", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%2!u!+%2!u!", 0, "3+3", 0},
      {"escapes", FORMAT_MESSAGE_FROM_STRING, "100%% done%. %t|%b|%!%0 and no more", 0, "100% done. \t| |!", 0},
      {"inserts ignored", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "%1 of %2!d!", 0, "%1 of %2!d!",
       0},
      {"an insert format left open", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1!s", 0, nullptr,
       ERROR_INVALID_PARAMETER},
      {"an insert format not served", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1!n!", 0, nullptr,
       ERROR_INVALID_PARAMETER},
      {"inserts without arguments", FORMAT_MESSAGE_FROM_STRING, "%1", 0, nullptr, ERROR_INVALID_PARAMETER},
      {"an unknown flag", FORMAT_MESSAGE_FROM_STRING | 0x80000, "x", 0, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.What);
    char text[256] = {};
    // Cleared so that an error found below was set by this call and not left by an earlier row.
    SetLastError(0);
    // The array only where the flag says the arguments are one.
    va_list* arguments = (c.Flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
                             ? reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts))
                             : nullptr;
    const DWORD n = FormatMessageA(c.Flags, c.Source, c.Id, 0, text, sizeof text, arguments);
    // The returned length leaves out the terminator, so it equals strlen of the text; 0 stands for
    // failure.
    if (c.Expected) {
      EXPECT_STREQ(c.Expected, text);
      EXPECT_EQ(std::strlen(c.Expected), n);
    } else {
      EXPECT_EQ(0u, n);
      EXPECT_EQ(c.Error, GetLastError());
    }
  }
}

TEST(FormatMessage, BufferTheCallerGaveOrOneItFrees) {
  // The text is 19 characters with its line break, 20 with the terminator, so 8 bytes cannot hold
  // it.
  char small[8];
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());

  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer that
  // receives the new block, hence the cast, and the size of 0 is only a minimum. The caller owns
  // the block and gives it back with LocalFree, which returns null on success.
  LPSTR allocated = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                 ERROR_WRITE_PROTECT, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
  ASSERT_NE(nullptr, allocated);
  EXPECT_EQ(std::string("The media is write protected.\r\n"), std::string(allocated, n));
  EXPECT_EQ(nullptr, LocalFree(allocated));
}

// Inserts given as the arguments of a variadic call, as a program's own message helper passes them.
std::string Formatted(const char* Text, ...) {
  va_list arguments;
  va_start(arguments, Text);
  char out[128] = {};
  // Without FORMAT_MESSAGE_ARGUMENT_ARRAY the last argument is read as a real va_list, so each
  // insert's format must match the type the caller passed.
  FormatMessageA(FORMAT_MESSAGE_FROM_STRING, Text, 0, 0, out, sizeof out, &arguments);
  va_end(arguments);
  return out;
}

TEST(FormatMessage, InsertsFromAVariadicCall) {
  EXPECT_EQ("drive E: error 21", Formatted("drive %1!c!: error %2!u!", 'E', 21u));
  // A va_list only reads forward, so the second %1 comes out right only if the first argument was
  // kept when %2 was read.
  EXPECT_EQ("a-b-a", Formatted("%1-%2-%1", "a", "b"));
}

// Serves both the date and the time tables. A null Picture asks for the locale's own format,
// chosen by Flags; otherwise Picture spells the format out.
struct DateCase {
  DWORD Flags;
  const char* Picture;
  SYSTEMTIME Time;
  const char* Expected;
};

TEST(DateAndTimeFormats, TheLocalesPicturesAndTheCallersOwn) {
  // The third field is the weekday, and it is wrong on purpose: 0 would be a Sunday and the 3
  // below a Wednesday. The expected Thursday and Friday show that the weekday is worked out from
  // the date.
  const SYSTEMTIME morning = {2024, 2, 0, 29, 9, 5, 7, 0};   // a leap day, a Thursday
  const SYSTEMTIME evening = {1999, 12, 3, 31, 23, 59, 0, 0};
  const SYSTEMTIME noon = {2001, 1, 0, 1, 12, 0, 30, 0};
  // Quoted parts of a picture are copied as they are, and a doubled quote inside them gives one
  // apostrophe. A single y drops the leading zero, so 2001 ends as 1.
  const DateCase dates[] = {
      {0, nullptr, morning, "2/29/2024"},
      {DATE_SHORTDATE, nullptr, evening, "12/31/1999"},
      {DATE_LONGDATE, nullptr, morning, "Thursday, February 29, 2024"},
      {0, "ddd dd MMM yy", evening, "Fri 31 Dec 99"},
      {0, "'Day' d 'o''clock' M/y", noon, "Day 1 o'clock 1/1"},
  };
  for (const DateCase& c : dates) {
    SCOPED_TRACE(c.Expected);
    char text[64] = {};
    // Unlike FormatMessageA, the count returned includes the terminator: "2/29/2024" has 9
    // characters and gives 10.
    EXPECT_EQ(int(std::strlen(c.Expected) + 1), GetDateFormatA(LOCALE_USER_DEFAULT, c.Flags, &c.Time, c.Picture, text, sizeof text));
    EXPECT_STREQ(c.Expected, text);
  }
  // On the 12-hour clock 23 becomes 11 PM, while noon stays 12 and turns to PM. The h in quotes is
  // text, not an hour.
  const DateCase times[] = {
      {0, nullptr, morning, "9:05:07 AM"},
      {0, nullptr, evening, "11:59:00 PM"},
      {0, nullptr, noon, "12:00:30 PM"},
      {TIME_NOSECONDS, nullptr, evening, "11:59 PM"},
      {TIME_FORCE24HOURFORMAT, nullptr, evening, "23:59:00"},
      {0, "HH'h'mm", morning, "09h05"},
  };
  for (const DateCase& c : times) {
    SCOPED_TRACE(c.Expected);
    char text[64] = {};
    EXPECT_EQ(int(std::strlen(c.Expected) + 1), GetTimeFormatA(LOCALE_USER_DEFAULT, c.Flags, &c.Time, c.Picture, text, sizeof text));
    EXPECT_STREQ(c.Expected, text);
  }
}

TEST(DateAndTimeFormats, BadDatesFlagsAndBuffersAreRefused) {
  const SYSTEMTIME notLeap = {2023, 2, 0, 29, 0, 0, 0, 0};
  const SYSTEMTIME fine = {2023, 3, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME badHour = {2023, 3, 0, 1, 24, 0, 0, 0};
  char text[4];
  // A size of 0 only asks for the length needed, yet the date is still checked: 2023 has no
  // February 29.
  EXPECT_EQ(0, GetDateFormatA(LOCALE_USER_DEFAULT, 0, &notLeap, nullptr, nullptr, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  // DATE_LONGDATE picks one of the locale's formats, so it cannot go together with a picture of
  // the caller's own.
  EXPECT_EQ(0, GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &fine, "d", nullptr, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_FLAGS), GetLastError());
  // "3/1/2023" is 8 characters and a terminator, which the 4 bytes of text cannot take in the next
  // call.
  EXPECT_EQ(9, GetDateFormatA(LOCALE_USER_DEFAULT, 0, &fine, nullptr, nullptr, 0));  // the size needed
  EXPECT_EQ(0, GetDateFormatA(LOCALE_USER_DEFAULT, 0, &fine, nullptr, text, sizeof text));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // Hours run from 0 to 23, so 24 is refused.
  EXPECT_EQ(0, GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &badHour, nullptr, nullptr, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(DateAndTimeFormats, FileTimesBecomeCalendarTimes) {
  SYSTEMTIME t = {};
  // 2000-01-01 00:00:01.5 UTC in 100 ns units since 1601.
  const uint64_t ticks = 125911584000000000ull + 15000000ull;
  // A FILETIME holds the low 32 bits first: the cast cuts the count down to them, the shift brings
  // down the high ones.
  const FILETIME ft = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &t));
  EXPECT_EQ(2000, t.wYear);
  EXPECT_EQ(1, t.wMonth);
  EXPECT_EQ(1, t.wDay);
  EXPECT_EQ(6, t.wDayOfWeek);  // a Saturday
  // 15,000,000 ticks at 10,000,000 a second are 1.5 seconds, split into 1 second and 500
  // milliseconds.
  EXPECT_EQ(1, t.wSecond);
  EXPECT_EQ(500, t.wMilliseconds);
  // With its top bit set the count is beyond what FileTimeToSystemTime accepts.
  const FILETIME past = {0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_FALSE(FileTimeToSystemTime(&past, &t));
}

}  // namespace
