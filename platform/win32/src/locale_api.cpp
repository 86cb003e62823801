// The machine's one locale and number formatting in it.
#include <algorithm>
#include <cstring>
#include <string>

#include "locale_support.h"
#include "win32/error_codes.h"
#include "win32/locale_api.h"
#include "win32/registry_api.h"

namespace {
constexpr char kUserInternational[] = "Control Panel\\International";
}  // namespace

namespace win32 {

std::string UserLocaleValue(const char* Value, const char* Default, size_t MaxChars) {
  std::string text = Default;
  HKEY key = nullptr;
  // The registry calls may change the last error, so it is put back whether or not a value was
  // found.
  const DWORD saved = GetLastError();
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kUserInternational, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // The size passed to the query counts the terminator: with MaxChars 4, three characters and
    // their terminator fit. A longer value makes the query fail, and the default stays.
    std::string buffer(MaxChars + 1, '\0');
    DWORD type = 0, size = static_cast<DWORD>(MaxChars);
    if (RegQueryValueExA(key, Value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      text.assign(buffer.data(), strnlen(buffer.data(), size));
    RegCloseKey(key);
  }
  SetLastError(saved);
  return text;
}

int LocaleAnswer(const std::string& Text, LPSTR Out, int Size) {
  const int needed = static_cast<int>(Text.size()) + 1;
  // A size query is answered before Out is looked at, so Out may be null for it.
  if (Size == 0) return needed;
  if (!Out || Size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(Out, Text.c_str(), needed);
  return needed;
}

}  // namespace win32

namespace {

constexpr LCID kUsEnglish = 0x0409;
constexpr size_t kMaxSeparator = 4;  // Windows allows three characters
constexpr UINT kMaxDigits = 9;
// The last index of kNegative in GetNumberFormatA; the two must change together.
constexpr UINT kMaxNegativeOrder = 4;
constexpr size_t kMaxValueDigits = 128;

// The user's separator when set, else the locale's.
std::string Separator(const char* Value, const char* Default) {
  return win32::UserLocaleValue(Value, Default, kMaxSeparator);
}

struct LocaleText {
  LCTYPE Type;
  const char* Value;      // the locale's own
  const char* UserValue;  // the user's value that takes its place, or null
};
// Entries with a user value are looked up in the registry at each call; the others are constant.
constexpr LocaleText kTexts[] = {
    {LOCALE_SDECIMAL, ".", "sDecimal"}, {LOCALE_STHOUSAND, ",", "sThousand"},
    {LOCALE_SABBREVLANGNAME, "ENU", nullptr}, {LOCALE_IDIGITS, "2", nullptr},
    {LOCALE_ILZERO, "1", nullptr},          {LOCALE_INEGNUMBER, "1", nullptr},
};

// An empty text passes, so that "5." and ".5" are both accepted; the caller refuses a value with
// neither part.
bool Digits(const std::string& Text) {
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whole and fraction digits rounded half up to Decimals.
void Round(std::string* Whole, std::string* Fraction, UINT Decimals) {
  if (Fraction->size() <= Decimals) {
    Fraction->append(Decimals - Fraction->size(), '0');
    return;
  }
  // Only the first dropped digit decides: 1.249 to one decimal looks at the 4 and gives 1.2.
  const bool up = (*Fraction)[Decimals] >= '5';
  Fraction->resize(Decimals);
  if (!up) return;
  // Both parts are joined so that a carry can cross the point. For 9.996 to two decimals, "999"
  // turns to "000", gains a leading 1 and splits into "10" and "00". An empty whole part works
  // too: ".5" to no decimals gives "1".
  std::string digits = *Whole + *Fraction;
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[i - 1];
  *Whole = digits.substr(0, digits.size() - Decimals);
  *Fraction = digits.substr(digits.size() - Decimals);
}

// Whole digits with separators: the first group size, then the second repeated ("32": 3, then 2).
std::string Grouped(const std::string& Whole, UINT Grouping, const std::string& Separator) {
  const UINT first = Grouping >= 10 ? Grouping / 10 : Grouping;
  const UINT rest = Grouping >= 10 ? Grouping % 10 : Grouping;
  if (first == 0) return Whole;
  std::string out;
  size_t left = Whole.size();
  UINT group = first;
  // The strict comparison keeps a separator from leading the number. With grouping 32, 1234567
  // gives off "567", then "34", and stops at "12": 12,34,567. A second size of 0 ends the grouping
  // after the first group.
  while (left > group && group != 0) {
    out = Separator + Whole.substr(left - group, group) + out;
    left -= group;
    group = rest;
  }
  return Whole.substr(0, left) + out;
}

}  // namespace

WINBASEAPI LCID GetUserDefaultLCID() { return kUsEnglish; }
WINBASEAPI LCID GetSystemDefaultLCID() { return kUsEnglish; }

// The locale argument is ignored, and LCType must equal a table entry exactly; anything else fails
// with ERROR_INVALID_FLAGS.
WINBASEAPI int GetLocaleInfoA(LCID, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  if (cchData < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const LocaleText& t : kTexts)
    if (t.Type == LCType) return win32::LocaleAnswer(t.UserValue ? Separator(t.UserValue, t.Value) : t.Value, lpLCData, cchData);
  SetLastError(ERROR_INVALID_FLAGS);
  return 0;
}

WINBASEAPI int GetNumberFormatA(LCID, DWORD dwFlags, LPCSTR lpValue, const NUMBERFMTA* lpFormat, LPSTR lpNumberStr,
                                int cchNumber) {
  // Flags and a format of the caller's exclude each other. The null checks come before the strlen
  // calls, which rely on them.
  if (!lpValue || cchNumber < 0 || (dwFlags && lpFormat) ||
      (lpFormat && (lpFormat->NumDigits > kMaxDigits || lpFormat->LeadingZero > 1 ||
                    lpFormat->NegativeOrder > kMaxNegativeOrder || !lpFormat->lpDecimalSep ||
                    !lpFormat->lpThousandSep || std::strlen(lpFormat->lpDecimalSep) > kMaxSeparator ||
                    std::strlen(lpFormat->lpThousandSep) > kMaxSeparator))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Reads two characters past the limit, so that an overlong value still exceeds it once its sign
  // is removed and is refused below rather than cut short.
  std::string value(lpValue, strnlen(lpValue, kMaxValueDigits + 2));
  const bool negative = !value.empty() && value[0] == '-';
  if (negative) value.erase(0, 1);
  const size_t dot = value.find('.');
  // Without a dot the whole value is the whole part. A second dot lands in the fraction, where
  // Digits refuses it.
  std::string whole = value.substr(0, dot), fraction = dot == std::string::npos ? "" : value.substr(dot + 1);
  if (value.size() > kMaxValueDigits || (whole.empty() && fraction.empty()) || !Digits(whole) || !Digits(fraction)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Used without a caller's format: two decimals, a leading zero, groups of three and a minus sign
  // in front. The separators stay null here because the strings below carry them.
  NUMBERFMTA format = {2, 1, 3, nullptr, nullptr, 1};
  std::string decimal = Separator("sDecimal", "."), thousand = Separator("sThousand", ",");
  if (lpFormat) {
    format = *lpFormat;
    decimal = lpFormat->lpDecimalSep;
    thousand = lpFormat->lpThousandSep;
  }
  Round(&whole, &fraction, format.NumDigits);
  // Zeros go after rounding and before grouping, so that they take up no group. For an all-zero
  // part the search gives npos, and min turns that into the full length.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  // Without LeadingZero, 0.5 becomes ".50"; with no fraction either, a zero is still written so
  // that the result is not empty.
  if (whole.empty() && (format.LeadingZero || fraction.empty())) whole = "0";
  std::string number = Grouped(whole, format.Grouping, thousand);
  if (!fraction.empty()) number += decimal + fraction;
  // "-0.00" is no negative number.
  if (negative && (whole.find_first_not_of('0') != std::string::npos || fraction.find_first_not_of('0') != std::string::npos)) {
    static const char* const kNegative[][2] = {{"(", ")"}, {"-", ""}, {"- ", ""}, {"", "-"}, {"", " -"}};
    number = kNegative[format.NegativeOrder][0] + number + kNegative[format.NegativeOrder][1];
  }
  return win32::LocaleAnswer(number, lpNumberStr, cchNumber);
}
