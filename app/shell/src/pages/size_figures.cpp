/*
 * Turns byte counts into display text: ScaleSize tests its thresholds from the largest unit down,
 * and GroupedNumber formats the whole-number figures with the user's separators.
 */
#include "size_figures.h"

#include <cstdio>

#include "page_ids.h"

namespace tovshell {

std::string GroupedNumber(uint64_t Value) {
  const std::string digits = std::to_string(Value);
  char thousand[8] = ",", decimal[8] = ".";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, sizeof thousand);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal);
  NUMBERFMTA format = {0, 0, 3, decimal, thousand, 0};
  char out[64] = "";
  // When formatting fails, the plain digits are returned ungrouped.
  return GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits.c_str(), &format, out, sizeof out) > 0 ? out : digits;
}

ScaledSize ScaleSize(uint64_t Bytes, uint64_t KbFrom) {
  constexpr uint64_t kGiB = uint64_t(1) << 30, kMiB = uint64_t(1) << 20;
  if (Bytes >= 2 * kGiB) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3g", static_cast<double>(Bytes) / static_cast<double>(kGiB));
    return {figure, kStringUnitGB};
  }
  if (Bytes >= 2 * kMiB) return {GroupedNumber(Bytes / kMiB), kStringUnitMB};
  // 1500 bytes give 1 with KbFrom 1000, but stay 1500 bytes with 2000. The second test keeps a
  // small size from showing as 0.
  if (Bytes >= KbFrom && Bytes / 1000 != 0) return {GroupedNumber(Bytes / 1000), kStringUnitKB};
  return {GroupedNumber(Bytes), kStringUnitBytes};
}

}  // namespace tovshell
