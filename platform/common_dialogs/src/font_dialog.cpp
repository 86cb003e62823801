// The font dialog on the dialog manager: the machine's families (fixed-pitch ones alone when
// asked), four styles and the usual point sizes; the sample is drawn in the font chosen.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common_dialogs/dialog_ids.h"
#include "common_dialogs/font_dialog_api.h"
#include "dialog_module.h"

namespace commdlg {
namespace {

constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
constexpr int kDefaultPoints = 10, kPointsPerInch = 72, kTenths = 10;
struct Style {
  const char* Name;
  bool Bold, Italic;
};
// The order is fixed: Initialise computes a position as 2 for bold plus 1 for italic, and ChoiceOf
// reads it back as an index.
const Style kStyles[] = {{"Regular", false, false}, {"Italic", false, true}, {"Bold", true, false}, {"Bold Italic", true, true}};

// State of one font dialog, kept on ChooseFontA's stack. A combo box position is used directly as
// an index into Families and Sizes, so the items must stay in the order of these vectors. Sample
// is owned here and deleted when replaced or when the dialog has ended.
struct FontDialog {
  CHOOSEFONTA* Choice = nullptr;
  std::vector<LOGFONTA> Families;
  std::vector<int> Sizes;
  HFONT Sample = nullptr;
  LOGFONTA Chosen = {};
  int ChosenPoints = 0;
};

int PixelsPerInch() {
  HDC screen = CreateCompatibleDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  DeleteDC(screen);
  return dpi;
}

int AddFamily(const LOGFONTA* Font, const TEXTMETRICA*, DWORD, LPARAM Families) {
  reinterpret_cast<std::vector<LOGFONTA>*>(Families)->push_back(*Font);
  // A nonzero answer keeps the enumeration going.
  return 1;
}

std::vector<LOGFONTA> FamiliesFor(DWORD Flags) {
  std::vector<LOGFONTA> all, kept;
  LOGFONTA every = {};
  // With an empty face name, this character set asks for the families of all character sets.
  every.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExA(nullptr, &every, AddFamily, reinterpret_cast<LPARAM>(&all), 0);
  // The low two bits of lfPitchAndFamily hold the pitch; the rest is the family class and must be
  // masked off before comparing.
  for (const LOGFONTA& f : all)
    if (!(Flags & CF_FIXEDPITCHONLY) || (f.lfPitchAndFamily & 0x03) == FIXED_PITCH) kept.push_back(f);
  return kept;
}

// The family the font is drawn with: its own face when listed, else the face it was matched to.
int FamilyIndexOf(const std::vector<LOGFONTA>& Families, const LOGFONTA& Font) {
  std::string face = Font.lfFaceName;
  HFONT made = CreateFontIndirectA(&Font);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, made);
  char matched[LF_FACESIZE] = "";
  GetTextFaceA(dc, sizeof matched, matched);
  // The font must be out of the device context before it is deleted, so the old one is selected
  // back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(made);
  // The whole list is searched for the font's own face before the matched one is tried. If neither
  // is listed the first family is used, which exists because ChooseFontA refuses an empty list.
  for (const std::string& wanted : {face, std::string(matched)})
    for (size_t i = 0; i < Families.size(); ++i)
      if (strcasecmp(Families[i].lfFaceName, wanted.c_str()) == 0) return int(i);
  return 0;
}

// Sizes within the caller's limits; the nearest listed one to Points is chosen.
int SizeIndexOf(const std::vector<int>& Sizes, int Points) {
  int best = 0;
  // The strict comparison lets the earlier size win a tie: 13 lies between 12 and 14 and gives 12.
  for (size_t i = 0; i < Sizes.size(); ++i)
    if (std::abs(Sizes[i] - Points) < std::abs(Sizes[best] - Points)) best = int(i);
  return best;
}

int Selected(HWND Dialog, int Id) { return int(SendDlgItemMessageA(Dialog, Id, CB_GETCURSEL, 0, 0)); }

// The font the dialog's choice stands for.
bool ChoiceOf(HWND Dialog, const FontDialog& D, LOGFONTA* Font, int* Points = nullptr) {
  // A combo box without a selection answers -1; the range test then fails and the outputs are left
  // untouched.
  const int family = Selected(Dialog, cmb1), style = Selected(Dialog, cmb2), size = Selected(Dialog, cmb3);
  if (family < 0 || size_t(family) >= D.Families.size() || style < 0 || size_t(style) >= std::size(kStyles) ||
      size < 0 || size_t(size) >= D.Sizes.size())
    return false;
  *Font = D.Families[family];
  // A negative height asks for character height, without the internal leading. 10 points at 96
  // pixels per inch is 13.33, so lfHeight becomes -13.
  Font->lfHeight = -static_cast<LONG>(std::lround(double(D.Sizes[size]) * PixelsPerInch() / kPointsPerInch));
  Font->lfWeight = kStyles[style].Bold ? FW_BOLD : FW_NORMAL;
  Font->lfItalic = kStyles[style].Italic;
  if (Points) *Points = D.Sizes[size];
  return true;
}

void ShowSample(HWND Dialog, FontDialog* D) {
  LOGFONTA font;
  if (!ChoiceOf(Dialog, *D, &font)) return;
  HFONT sample = CreateFontIndirectA(&font);
  // The control gets the new font before the old one is deleted, so it is not left holding a
  // deleted font.
  SendDlgItemMessageA(Dialog, stc5, WM_SETFONT, reinterpret_cast<WPARAM>(sample), TRUE);
  if (D->Sample) DeleteObject(D->Sample);
  D->Sample = sample;
}

// The lists are filled before positions are selected in them, and the sample comes last because
// ChoiceOf reads all three selections.
void Initialise(HWND Dialog, FontDialog* D) {
  const CHOOSEFONTA& cf = *D->Choice;
  for (const LOGFONTA& f : D->Families) SendDlgItemMessageA(Dialog, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.lfFaceName));
  for (const Style& s : kStyles) SendDlgItemMessageA(Dialog, cmb2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.Name));
  for (int points : D->Sizes)
    SendDlgItemMessageA(Dialog, cmb3, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(points).c_str()));
  LOGFONTA start = {};
  int points = kDefaultPoints;
  if ((cf.Flags & CF_INITTOLOGFONTSTRUCT) && cf.lpLogFont) {
    start = *cf.lpLogFont;
    // The caller's face name may fill its array without an ending 0, and FamilyIndexOf reads it as
    // a string.
    start.lfFaceName[LF_FACESIZE - 1] = '\0';
    // The reverse of ChoiceOf's sum: -13 at 96 pixels per inch is 9.75, rounded to 10 points. A
    // height of 0 keeps the default size.
    if (start.lfHeight) points = int(std::lround(std::abs(double(start.lfHeight)) * kPointsPerInch / PixelsPerInch()));
  }
  SendDlgItemMessageA(Dialog, cmb1, CB_SETCURSEL, FamilyIndexOf(D->Families, start), 0);
  SendDlgItemMessageA(Dialog, cmb2, CB_SETCURSEL, (start.lfWeight >= FW_BOLD ? 2 : 0) + (start.lfItalic ? 1 : 0), 0);
  SendDlgItemMessageA(Dialog, cmb3, CB_SETCURSEL, SizeIndexOf(D->Sizes, points), 0);
  ShowSample(Dialog, D);
}

bool Command(HWND Dialog, FontDialog* D, int Id, int Code, HWND) {
  if (Id == IDOK) {
    // Without a complete choice OK does nothing and the dialog stays open.
    if (ChoiceOf(Dialog, *D, &D->Chosen, &D->ChosenPoints)) EndDialog(Dialog, IDOK);
  } else if (Id == IDCANCEL) {
    EndDialog(Dialog, IDCANCEL);
  } else if ((Id == cmb1 || Id == cmb2 || Id == cmb3) && Code == CBN_SELCHANGE) {
    ShowSample(Dialog, D);
  } else {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace commdlg

WINCOMMDLGAPI BOOL ChooseFontA(LPCHOOSEFONTA lpcf) {
  using namespace commdlg;
  SetError(0);
  if (!lpcf || lpcf->lStructSize != sizeof(CHOOSEFONTA)) {
    SetError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if (!lpcf->lpLogFont) {
    SetError(CDERR_INITIALIZATION);
    return FALSE;
  }
  FontDialog d;
  d.Choice = lpcf;
  d.Families = FamiliesFor(lpcf->Flags);
  // The limits include both ends: 9 to 12 keeps 9, 10, 11 and 12.
  for (int points : kSizes)
    if (!(lpcf->Flags & CF_LIMITSIZE) || (points >= lpcf->nSizeMin && points <= lpcf->nSizeMax)) d.Sizes.push_back(points);
  // Tested before the dialog opens, because Initialise and its helpers count on at least one
  // family and one size.
  if (d.Families.empty() || d.Sizes.empty()) {
    SetError(CFERR_NOFONTS);
    return FALSE;
  }
  const INT_PTR result = DialogBoxParamA(TemplateModule(), MAKEINTRESOURCEA(FORMATDLGORD31), lpcf->hwndOwner,
                                         CommonDialogProcedure<FontDialog, Initialise, Command>,
                                         reinterpret_cast<LPARAM>(&d));
  // Done before the results are examined, so the last sample is freed on each way out, after the
  // window that used it is gone.
  if (d.Sample) DeleteObject(d.Sample);
  if (result == -1) {
    SetError(CDERR_FINDRESFAILURE);
    return FALSE;
  }
  // The caller's font and results are written after this point, so cancelling leaves them
  // unchanged.
  if (result != IDOK) return FALSE;
  *lpcf->lpLogFont = d.Chosen;
  // 10 points are handed back as 100.
  lpcf->iPointSize = d.ChosenPoints * kTenths;
  // Bold italic sets both bits; REGULAR_FONTTYPE is set when neither applies.
  lpcf->nFontType = SCREEN_FONTTYPE | (d.Chosen.lfWeight >= FW_BOLD ? BOLD_FONTTYPE : 0) |
                    (d.Chosen.lfItalic ? ITALIC_FONTTYPE : 0) |
                    (d.Chosen.lfWeight < FW_BOLD && !d.Chosen.lfItalic ? REGULAR_FONTTYPE : 0);
  return TRUE;
}
