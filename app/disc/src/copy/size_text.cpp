/*
 * Writes byte counts for the user, with a unit and the separators of the user's locale, and builds
 * the message for a failed write-once copy from them. SizeForUser picks the unit and returns its
 * string id beside the figure; WriteOnceFailureText loads that string and puts both into the text.
 */
#include "disc/copy/size_text.h"

#include <disc/app_strings.h>

#include <cstdio>

namespace disc {

namespace {

constexpr UINT kUnitGB = 170, kUnitMB = 161, kUnitKB = 162, kUnitBytes = 163;
constexpr UINT kWriteOnceFailed = 221, kNothingFree = 223, kFreeLeft = 224;

std::string LocaleText(LCTYPE Type, const char* Fallback) {
  char text[8] = {};
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, Type, text, sizeof text) > 0 ? text : Fallback;
}

// Digits (and a "." with decimals) in the user's separators; the text as it stands when the
// locale cannot write it.
std::string InLocale(const std::string& Value, UINT Decimals) {
  std::string decimal = LocaleText(LOCALE_SDECIMAL, "."), thousand = LocaleText(LOCALE_STHOUSAND, ",");
  // Digits are grouped in threes, so 1234567 comes out as 1,234,567 with a comma as separator.
  NUMBERFMTA format = {Decimals, 0, 3, decimal.data(), thousand.data(), 0};
  char out[64] = {};
  return GetNumberFormatA(LOCALE_USER_DEFAULT, 0, Value.c_str(), &format, out, sizeof out) > 0 ? out : Value;
}

}  // namespace

std::string WithFigureAndUnit(const std::string& Text, const std::string& Figure, const std::string& Unit) {
  std::string out = Text;
  size_t from = 0;
  for (const std::string* value : {&Figure, &Unit}) {
    const size_t at = out.find("%s", from);
    if (at == std::string::npos) break;
    out.replace(at, 2, *value);
    // The search goes on behind the inserted value, so a "%s" inside the figure is not taken for
    // the unit's place.
    from = at + value->size();
  }
  return out;
}

std::string FormatNumberLocale(float Gigabytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(Gigabytes));
  const std::string value = text;
  return InLocale(value, value.size() < 5 ? 2 : 0);
}

std::string FormatSizeLocale(uint64_t Value) { return InLocale(std::to_string(Value), 0); }

SizeWithUnit SizeForUser(uint64_t Bytes) {
  // A unit is used from two of it upwards: 1.5 GB is shown as 1536 MB. Below GB the division drops
  // the remainder, so 3000 bytes give 2 KB.
  if (Bytes >= (uint64_t(1) << 31)) return {FormatNumberLocale(static_cast<float>(Bytes / 1073741824.0)), kUnitGB};
  if (Bytes >= 2 * 1024 * 1024) return {FormatSizeLocale(Bytes / (1024 * 1024)), kUnitMB};
  if (Bytes >= 2 * 1024) return {FormatSizeLocale(Bytes / 1024), kUnitKB};
  return {FormatSizeLocale(Bytes), kUnitBytes};
}

std::string WriteOnceFailureText(uint64_t FreeBytes) {
  if (FreeBytes <= 2045) return AppString(kWriteOnceFailed) + AppString(kNothingFree);
  const SizeWithUnit size = SizeForUser(FreeBytes);
  return AppString(kWriteOnceFailed) + WithFigureAndUnit(AppString(kFreeLeft), size.Figure, AppString(size.Unit));
}

}  // namespace disc
