/*
 * Gives the main window its drive caption, the caption's colours and layout, and the skin number.
 * No state is kept between calls: DriveText works only from the record handed in, while the
 * colours and the skin query the system each time, so a caller holding on to results must ask
 * again after the system's colours change.
 */
#include "ui/drive_text.h"

#include <disc/app_strings.h>
#include <wingdi.h>
#include <window_ui.h>

namespace ui {

namespace {

constexpr UINT kNoDrive = 183, kEjecting = 181, kJobRunning = 195, kBlankDisc = 214, kNoDisc = 57461,
               kNotEnabled = 57459;
constexpr int kOsVista = 5;
constexpr int kSmallFontLimit = 11;
constexpr int kLightSum = 500;  // red + green + blue above this is a light colour
constexpr COLORREF kFullText = 0x6F6868, kFullBack = 0xEEDDCE;

std::string Letter(int Drive) { return std::string(1, static_cast<char>('A' + Drive)); }

}  // namespace

// The order of the tests sets the precedence: no valid drive first, then a running eject, then a
// running job. Otherwise an enabled drive 3 holding a disc named DATA gives "(D:) DATA".
std::string DriveText(const DriveTextState& S) {
  if (S.Drive < 0 || S.Drive >= 26) return disc::AppString(kNoDrive);
  if (S.EjectingDrive >= 0 && S.EjectingDrive < 26) return disc::AppStringWith(kEjecting, Letter(S.EjectingDrive));
  std::string name = S.VolumeName;
  if (S.Enabled || S.JobRunning || S.ProgressShown) {
    if (S.JobRunning) return disc::AppStringWith(kJobRunning, Letter(S.Drive));
    if (S.MediumPresent && name.empty() && S.Blank) name = disc::AppString(kBlankDisc);
    // Comes after the blank-disc test and overrides it, so a volume name left over from a removed
    // disc is not shown.
    if (!S.MediumPresent) name = disc::AppString(kNoDisc);
  } else {
    name = disc::AppString(kNotEnabled);
  }
  return "(" + Letter(S.Drive) + ":) " + name;
}

TextColours DriveTextColours(int Skin, bool Small, bool Active, int OsClass) {
  if (Skin == 2) return {RGB(0, 0, 0), RGB(255, 255, 255)};
  if (Skin == 1) return {RGB(255, 255, 255), RGB(0, 0, 0)};
  if (!Small) return {kFullText, kFullBack};
  if (Active) return {GetSysColor(COLOR_CAPTIONTEXT), GetSysColor(COLOR_HIGHLIGHT)};
  if (OsClass == kOsVista) return {RGB(255, 255, 255), RGB(0, 0, 0)};
  const COLORREF back = GetSysColor(COLOR_BACKGROUND);
  const COLORREF text = GetSysColor(COLOR_INACTIVECAPTIONTEXT);
  const int sum = GetRValue(back) + GetGValue(back) + GetBValue(back);
  // The sum runs from 0 to 765. A background of (0, 128, 128) sums to 256 and keeps the system's
  // text colour; above 500 the colour is inverted, the mask clearing the top byte that ~ would
  // set.
  return {sum <= kLightSum ? text : (~text & 0xFFFFFF), back};
}

UINT DriveTextFormat(bool Small, int FontHeight) {
  if (Small && FontHeight <= kSmallFontLimit) return DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_NOFULLWIDTHCHARBREAK;
  return DT_END_ELLIPSIS | DT_NOPREFIX;
}

int ChooseSkin() {
  HIGHCONTRASTA contrast = {};
  contrast.cbSize = sizeof contrast;
  // A failed query counts as high contrast being off, so the normal skin is used.
  if (!SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) ||
      !(contrast.dwFlags & HCF_HIGHCONTRASTON))
    return 0;
  return GetSysColor(COLOR_WINDOW) == 0 ? 1 : 2;
}

}  // namespace ui
