// Time conversions: NT time, Unix seconds, the zone bias and calendar fields.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <nt/ke.h>
#include <runtime/time.h>

namespace {

// Compares the runtime's time conversions with fixed moments, with a separate day-count formula
// and with a zone bias set by the test. Calendar fields are broken up and built again, so each
// direction checks the other. Unix seconds travel as a signed 32-bit LONG, yet the calendar
// functions read them as unsigned, while the NT conversions treat them as signed. Tests that
// change the zone bias share a fixture that puts it back to zero.
constexpr LONGLONG Epoch = 116444736000000000LL;  // 1970-01-01 as NT time
// NT time counts in units of 100 nanoseconds.
constexpr LONGLONG Second = 10000000;

// Days since 1970-01-01 of a proleptic Gregorian date, as an independent reference.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to begin in March, so January and February belong to the year before and a
  // leap day falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too, which plain integer division would not do.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, counted from March: March gives 2 / 5 = 0 and January gives (153 * 10 +
  // 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468, so the
  // subtraction makes that day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Fields {
  ULONG year, month, day, hour, minute, second;
  bool operator==(const Fields&) const = default;
};

Fields Breakup(LONG s) {
  Fields f{};
  TimeBreakupUnix(s, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second);
  return f;
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
            << f.second;
}

TEST(Calendar, KnownMomentsBreakUpAndBuild) {
  struct Case {
    ULONG seconds;
    Fields fields;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {68256000, {1972, 3, 1, 0, 0, 0}},
      {68169600, {1972, 2, 29, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {0x7FFFFFFF, {2038, 1, 19, 3, 14, 7}},
      {0x80000000u, {2038, 1, 19, 3, 14, 8}},  // past the sign bit, read as unsigned
      {4102444799u, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    // Values from 0x80000000 up become negative as LONG. The test casts the built result back to
    // ULONG before comparing it.
    EXPECT_EQ(Breakup(static_cast<LONG>(c.seconds)), c.fields) << c.seconds;
    const Fields& f = c.fields;
    EXPECT_EQ(static_cast<ULONG>(TimeBuildUnix(f.year, f.month, f.day, f.hour, f.minute, f.second)),
              c.seconds)
        << f;
  }
}

TEST(Calendar, BuildRefusesFieldsOutOfRangeAndRollsOverLongMonths) {
  struct Case {
    Fields in;
    LONG expected;
  };
  // 0 stands for a refusal but is also the right answer for the epoch itself, so the accepted row
  // near it uses one second past. For 31 February 1971 the days are 365 + 31 + 30 = 426, and 426 *
  // 86400 = 36806400.
  const Case cases[] = {
      {{1969, 12, 31, 23, 59, 59}, 0}, {{1970, 0, 1, 0, 0, 0}, 0},  {{1970, 13, 1, 0, 0, 0}, 0},
      {{1970, 1, 0, 0, 0, 0}, 0},      {{1970, 1, 32, 0, 0, 0}, 0}, {{1970, 1, 1, 24, 0, 0}, 0},
      {{1970, 1, 1, 0, 60, 0}, 0},     {{1970, 1, 1, 0, 0, 60}, 0},
      {{1971, 2, 31, 0, 0, 0}, 36806400},  // the day is not checked: 3 March 1971
      {{1970, 1, 1, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    const Fields& f = c.in;
    EXPECT_EQ(TimeBuildUnix(f.year, f.month, f.day, f.hour, f.minute, f.second), c.expected) << f;
  }
  EXPECT_EQ(Breakup(36806400), (Fields{1971, 3, 3, 0, 0, 0}));
}

// Every day from 1970 to 2099 against the reference, with a time of day that moves along.
// Past 2038 the 32-bit result wraps; read as unsigned it still names the right moment.
TEST(Calendar, EveryDayTo2099MatchesTheReferenceBothWays) {
  static const unsigned MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned n = 0;
  for (ULONG y = 1970; y <= 2099; y++) {
    for (ULONG m = 1; m <= 12; m++) {
      unsigned last = MonthDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
      for (ULONG d = 1; d <= last; d++, n++) {
        // The day counter drives the time of day. 7 and 13 share no factor with 60, so minutes and
        // seconds pass through all their values.
        Fields f{y, m, d, n % 24, (n * 7) % 60, (n * 13) % 60};
        uint64_t expected = static_cast<uint64_t>(DaysFromCivil(y, m, d)) * 86400 +
                            f.hour * 3600 + f.minute * 60 + f.second;
        LONG built = TimeBuildUnix(y, m, d, f.hour, f.minute, f.second);
        ASSERT_EQ(static_cast<ULONG>(built), static_cast<ULONG>(expected)) << f;
        ASSERT_EQ(Breakup(built), f);
      }
    }
  }
}

TEST(Calendar, BreakupSkipsNullFields) {
  ULONG year = 0, second = 0;
  TimeBreakupUnix(68256001, &year, nullptr, nullptr, nullptr, nullptr, &second);
  EXPECT_EQ(year, 1972u);
  EXPECT_EQ(second, 1u);
}

TEST(UnixTime, NtConversionsKeepToTheSigned32BitRange) {
  struct Case {
    LONGLONG nt;
    LONG seconds;
  };
  // Results outside 0 to 0x7FFFFFFF become 0. The second row is one unit short of the next second
  // and still gives the lower one.
  const Case cases[] = {
      {Epoch, 0},
      {Epoch + Second * 68256000 + Second - 1, 68256000},  // fractions are cut off
      {Epoch - 1, 0},
      {Epoch + Second * 0x7FFFFFFFLL, 0x7FFFFFFF},
      {Epoch + Second * 0x80000000LL, 0},
      {0, 0},
      {-1, 0},
      {0x7FFFFFFFFFFFFFFFLL, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeNtToUnix(c.nt), c.seconds) << c.nt;
  EXPECT_EQ(TimeUnixToNt(0), Epoch);
  EXPECT_EQ(TimeUnixToNt(-1), Epoch - Second);
  EXPECT_EQ(TimeUnixToNt(0x7FFFFFFF), Epoch + Second * 0x7FFFFFFFLL);
}

class ZoneBias : public ::testing::Test {
 protected:
  // The bias outlives a single test, so it is reset even when an expectation has failed.
  void TearDown() override { NtClockSetZoneBias(0); }
};

TEST_F(ZoneBias, BiasAndLocalConversionsFollowTheMachineZone) {
  struct Case {
    LONGLONG biasSeconds;
  };
  const Case cases[] = {{0}, {3600}, {-5400}, {13 * 3600}};
  for (const Case& c : cases) {
    NtClockSetZoneBias(c.biasSeconds * Second);
    EXPECT_EQ(TimeNtZoneBias(), c.biasSeconds * Second);
    EXPECT_EQ(TimeUnixZoneBias(), c.biasSeconds);
    const LONG utc = 1000000000;
    // The bias is added to go from universal to local time and subtracted on the way back: 3600
    // means local clocks are one hour ahead.
    EXPECT_EQ(TimeUnixUctToLocal(utc), utc + c.biasSeconds);
    EXPECT_EQ(TimeUnixLocalToUct(utc + static_cast<LONG>(c.biasSeconds)), utc);
  }
}

TEST_F(ZoneBias, SubSecondBiasTruncatesTowardZero) {
  // Minus 1.5 seconds becomes -1; rounding down would give -2.
  NtClockSetZoneBias(-(Second + Second / 2));
  EXPECT_EQ(TimeUnixZoneBias(), -1);
}

TEST_F(ZoneBias, LocalConversionsOutsideTheRangeGiveZero) {
  NtClockSetZoneBias(3600 * Second);
  // Adding 3600 to the largest LONG would overflow, and 100 - 3600 would be negative. Both give 0.
  EXPECT_EQ(TimeUnixUctToLocal(0x7FFFFFFF), 0);
  EXPECT_EQ(TimeUnixLocalToUct(100), 0);
}

TEST_F(ZoneBias, LocalUnixTimeIsTheSystemClockShiftedByTheBias) {
  NtClockSetZoneBias(-7200 * Second);
  LARGE_INTEGER before, after;
  // Reading the clock on both sides of the call gives bounds that hold even if a second passes in
  // between.
  KeQuerySystemTime(&before);
  LONG local = TimeLocalUnix();
  KeQuerySystemTime(&after);
  EXPECT_GE(local, (before.QuadPart - Epoch) / Second - 7200);
  EXPECT_LE(local, (after.QuadPart - Epoch) / Second - 7200);
}

}  // namespace
