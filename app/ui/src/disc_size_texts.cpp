// The texts of the disc's properties: sizes in the user's number format and the media type.
#include <disc/app_strings.h>
#include <disc/ccilib.h>

#include <cstdio>

#include "ui/disc_info_dialogs.h"

namespace ui {

namespace {

constexpr UINT kUnitGB = 170, kUnitMB = 161, kUnitKB = 162, kUnitBytes = 163;
constexpr double kGiB = 1073741824.0, kMiB = 1048576.0;

// Text as the user's locale writes a number: its separators, groups of three, Decimals places.
std::string InUserFormat(const std::string& Number, UINT Decimals) {
  // These separators stay in use if the locale query fails.
  char point[8] = ".", thousand[8] = ",";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, point, sizeof point);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, sizeof thousand);
  NUMBERFMTA format = {};
  format.NumDigits = Decimals;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = point;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 0;
  char text[64] = "";
  // The API rejects input that is not a plain number, and the caller then gets Number back
  // unformatted.
  if (!GetNumberFormatA(LOCALE_USER_DEFAULT, 0, Number.c_str(), &format, text, sizeof text)) return Number;
  return text;
}

}  // namespace

std::string GroupedInteger(uint64_t Value) {
  char number[32];
  std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(Value));
  return InUserFormat(number, 0);
}

std::string FormattedDecimal(double Value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.3g", Value);
  // Three significant digits are kept, then padded to two places: 4.377 becomes "4.38" and 23.28
  // becomes "23.3", shown as 23.30 where the locale uses a point.
  return InUserFormat(number, std::string(number).size() < 5 ? 2 : 0);
}

// Picks the largest unit that leaves a meaningful number; the id in the result names the unit's
// string. 4,700,372,992 bytes give 4.38 with kUnitGB, and 734,003,200 give 700 with kUnitMB.
// Exactly 1 GiB is not above 1, so it shows as 1024 MB, grouped. The smaller units need at least
// 2, so 1,500 bytes stay bytes.
ScaledSize ScaleBytes(uint64_t Bytes) {
  const double gigabytes = double(Bytes) / kGiB;
  if (gigabytes > 1) return {FormattedDecimal(gigabytes), kUnitGB};
  if (Bytes / uint64_t(kMiB) >= 2) return {GroupedInteger(Bytes / uint64_t(kMiB)), kUnitMB};
  if (Bytes / 1000 >= 2) return {GroupedInteger(Bytes / 1000), kUnitKB};
  return {GroupedInteger(Bytes), kUnitBytes};
}

// The first matching flag wins, so the order matters when several are set: specific DVD kinds come
// before the general rewritable and write-once flags. Dual layer changes the text of the two
// write-once DVD kinds alone.
std::string MediaTypeText(uint32_t Flags) {
  const bool dualLayer = Flags & CCI_MEDIA_DVD_DUAL_LAYER;
  UINT id = 0;
  if (Flags & CCI_MEDIA_DVD_RAM) id = 155;
  else if (Flags & CCI_MEDIA_DVD_DASH_RW) id = 156;
  else if (Flags & CCI_MEDIA_DVD_PLUS_RW) id = 157;
  else if (Flags & CCI_MEDIA_DVD_DASH_R) id = dualLayer ? 232 : 158;
  else if (Flags & CCI_MEDIA_DVD_PLUS_R) id = dualLayer ? 231 : 205;
  else if (Flags & CCI_MEDIA_DVD_ROM) id = 160;
  else if (Flags & CCI_MEDIA_REWRITABLE) id = 154;
  else if (Flags & CCI_MEDIA_WRITE_ONCE) id = 153;
  else if (Flags & (CCI_MEDIA_CD_ROM | 0x2)) id = 159;
  // Overrides whatever id the chain chose, since a BD disc can also carry the general flags tested
  // there.
  if (Flags & CCI_MEDIA_BD) return (Flags & CCI_MEDIA_REWRITABLE) ? "BD-RE" : "BD-R";
  return id ? disc::AppString(id) : std::string();
}

}  // namespace ui
