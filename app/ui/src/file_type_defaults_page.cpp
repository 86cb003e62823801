// The file-types page of the options dialog: per kind of dropped data, what to do by default and
// whether to ask each time.
#include <disc/app_launch.h>
#include <disc/app_strings.h>
#include <disc/driver_options.h>
#include <disc/file_rules.h>
#include <gdi/text_api.h>

#include "ui/options_dialog.h"
#include "ui/start_state.h"

namespace {

constexpr UINT kHelpTopic = 290;
constexpr UINT kFoldersText = 57416;
// Item data that marks the question entry; ShowRow and Collect go by the entry's index instead.
constexpr LRESULT kAskItem = 999;
constexpr int kRowCount = 6;
// Positions in kRows. The image row must come before the DVD row, because OnInitDialog carries its
// result forward.
constexpr int kDvdRow = 5, kImageRow = 4;
// The bold headings: 1.2 times the dialog font's height, weight 700.
constexpr int kHeadingScalePercent = 120;
constexpr LONG kHeadingWeight = 700;

// Ties one kind of data to its controls, its program and its places in the settings. The index of
// a combo entry is also the choice value stored, so Entries must keep its order. AskEntry is the
// index of the question, and ForcedChoice is the value stored when asking is on or the program is
// missing.
struct Row {
  int Combo;
  uint32_t RuleType;  // 0: the folder rules
  const char* Application;
  UINT Entries[4];
  int EntryCount;
  int AskEntry;
  int Label;
  int Heading;
  int AskIndex;     // in FileTypeSettings::AskFlags
  int ChoiceIndex;  // in FileTypeSettings::Choices
  uint32_t ForcedChoice;
};

// AskIndex and ChoiceIndex differ from the row number and from each other: audio is row 1 but uses
// slot 0 in both arrays, while MP3 is row 2 with flag 1 and choice 2. MP3 has an extra entry, so
// its ForcedChoice is 2, the same text 57396 that audio has at 1.
const Row kRows[kRowCount] = {
    {1111, disc::kRuleVideo, "Vidora9.exe", {57401, 57402, 57419}, 3, 2, 1138, 1125, 2, 1, 1},
    {1112, disc::kRuleAudio, "Cantrel9.exe", {57395, 57396, 57418}, 3, 2, 1134, 1130, 0, 0, 1},
    {1113, disc::kRuleMp3, "Cantrel9.exe", {57395, 57403, 57396, 57420}, 4, 3, 1135, 1128, 1, 2, 2},
    {1114, disc::kRuleSlide, "Vidora9.exe", {57405, 57406, 57422}, 3, 2, 1136, 1129, 4, 4, 1},
    {1115, disc::kRuleImage, "Dupliva9.exe", {57408, 57409, 57421}, 3, 2, 1137, 1127, 5, 5, 1},
    {1116, 0, "Dupliva9.exe", {57398, 57399, 57423}, 3, 2, 1139, 1126, 3, 3, 1},
};

// The factory's default choice for the row's kind.
uint32_t FactoryChoice(const disc::DriverOptions& F, int Row) {
  // Listed in the order of kRows, not of ChoiceIndex; a new row needs its value at the same
  // position here.
  const uint32_t choices[kRowCount] = {F.Video, F.Audio, F.Mp3, F.SlideShow, F.Image, F.DvdVideo};
  return choices[Row];
}

}  // namespace

BEGIN_MESSAGE_MAP(CFTChoiceDefaultDlg, COptionsPage)
ON_COMMAND(IDOK, OnOkCommand)
ON_COMMAND(IDCANCEL, OnCancelCommand)
ON_COMMAND(IDC_HELP_KEY, OnHelpCommand)
ON_COMMAND(IDC_OPTIONS_HELP, OnHelpCommand)
ON_MESSAGE(WM_PAINT, OnPaintHeadings)
ON_COMMAND(IDC_DEFAULTS, OnDefaultsCommand)
ON_MESSAGE(WM_PAGE_FOCUS_FIRST, OnFocusFirst)
ON_MESSAGE(WM_PAGE_FOCUS_CURRENT, OnFocusCurrent)
END_MESSAGE_MAP()

std::string CFTChoiceDefaultDlg::ExtensionList(int RowIndex) {
  // May be null; a file row then shows "()", and the DVD row just the folders text.
  const auto rules = disc::CurrentFileRules();
  std::string list = "(";
  if (RowIndex == kDvdRow) {
    if (rules)
      for (const disc::FolderRule& folder : rules->Folders) list += folder.Name + " ";
    list += disc::AppString(kFoldersText);
  } else if (rules) {
    // A rule with several type bits appears in each row that it matches.
    for (const disc::FileRule& rule : rules->Files)
      if (rule.Type & kRows[RowIndex].RuleType) list += rule.Name + ", ";
    // Drops the separator after the last name, turning "(a, b, " into "(a, b". The size test
    // guards the subtraction when no rule matched and the list is just "(".
    if (list.size() >= 2 && list.compare(list.size() - 2, 2, ", ") == 0) list.resize(list.size() - 2);
  }
  return list + ")";
}

BOOL CFTChoiceDefaultDlg::OnInitDialog() {
  COptionsPage::OnInitDialog();
  // Without settings the page stays unfilled; Collect, LoadDefaults and ResetQuestions return
  // early for the same reason.
  if (!m_settings) return TRUE;
  bool imageOffered = false;
  for (int r = 0; r < kRowCount; ++r) {
    const Row& row = kRows[r];
    HWND combo = ::GetDlgItem(m_hWnd, row.Combo);
    ::SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (int e = 0; e < row.EntryCount; ++e) {
      const LRESULT item = ::SendMessageA(combo, CB_ADDSTRING, 0,
                                          reinterpret_cast<LPARAM>(disc::AppString(row.Entries[e]).c_str()));
      ::SendMessageA(combo, CB_SETITEMDATA, item, e == row.AskEntry ? kAskItem : e);
    }
    ::SetDlgItemTextA(m_hWnd, row.Label, ExtensionList(r).c_str());
    bool installed = !disc::FindApplicationPathEx(row.Application).empty();
    // DVD folders are offered only if the image row's program was found too, which the previous
    // pass of the loop recorded.
    if (r == kDvdRow) installed = installed && imageOffered;
    if (r == kImageRow) imageOffered = installed;
    // Without the program there is nothing to choose: the settings are changed at once to the
    // forced choice with asking off, and ShowRow then displays that in the disabled combo box.
    if (!installed) {
      m_settings->AskFlags[row.AskIndex] = 0;
      m_settings->Choices[row.ChoiceIndex] = row.ForcedChoice;
      ::EnableWindow(combo, FALSE);
    }
    ShowRow(r);
  }
  return TRUE;
}

// For the video row, whose question is entry 2, a stored 1 with asking off selects entry 1, while
// a stored 7 selects entry 2.
void CFTChoiceDefaultDlg::ShowRow(int RowIndex) {
  const Row& row = kRows[RowIndex];
  const uint32_t choice = m_settings->Choices[row.ChoiceIndex];
  // A stored choice past the row's answers shows the question rather than nothing.
  const bool ask = m_settings->AskFlags[row.AskIndex] != 0 || choice >= static_cast<uint32_t>(row.AskEntry);
  const int entry = ask ? row.AskEntry : static_cast<int>(choice);
  ::SendDlgItemMessageA(m_hWnd, row.Combo, CB_SETCURSEL, entry, 0);
}

void CFTChoiceDefaultDlg::Collect() {
  if (!m_settings) return;
  for (const Row& row : kRows) {
    const LRESULT index = ::SendDlgItemMessageA(m_hWnd, row.Combo, CB_GETCURSEL, 0, 0);
    // No selection gives a negative index; the stored settings for that row then stay.
    if (index < 0) continue;
    if (index == row.AskEntry) {
      // The question's own index is never stored as a choice; the flag carries it, and the choice
      // gets a usable value. ShowRow reads the pair back the same way.
      m_settings->Choices[row.ChoiceIndex] = row.ForcedChoice;
      m_settings->AskFlags[row.AskIndex] = 1;
    } else {
      m_settings->Choices[row.ChoiceIndex] = static_cast<uint32_t>(index);
      m_settings->AskFlags[row.AskIndex] = 0;
    }
  }
}

// Stores the factory choices but turns every question on, so the combo boxes all show the
// question. If the factory settings cannot be read, nothing changes.
void CFTChoiceDefaultDlg::LoadDefaults() {
  disc::DriverOptions factory = {};
  if (!m_settings || !disc::GetFactoryConfig(&factory)) return;
  for (uint32_t& ask : m_settings->AskFlags) ask = 1;
  for (int r = 0; r < kRowCount; ++r) m_settings->Choices[kRows[r].ChoiceIndex] = FactoryChoice(factory, r);
  for (const Row& row : kRows) ::SendDlgItemMessageA(m_hWnd, row.Combo, CB_SETCURSEL, row.AskEntry, 0);
}

// Unlike LoadDefaults, this leaves the stored choices alone and only turns the questions back on.
void CFTChoiceDefaultDlg::ResetQuestions() {
  if (!m_settings) return;
  for (uint32_t& ask : m_settings->AskFlags) ask = 1;
  for (const Row& row : kRows) ::SendDlgItemMessageA(m_hWnd, row.Combo, CB_SETCURSEL, row.AskEntry, 0);
}

void CFTChoiceDefaultDlg::OnHelpCommand() {
  ShowOptionsHelp(kHelpTopic);
}

// Draws the headings itself, taking text and place from the heading controls, so a translated or
// moved control is followed. The dialog font is read on each paint and the bold copy lives just
// for that paint.
LRESULT CFTChoiceDefaultDlg::OnPaintHeadings(WPARAM, LPARAM) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  LOGFONTA face = {};
  HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
  if (dialogFont) ::GetObjectA(dialogFont, sizeof face, &face);
  // The sign is kept, as a negative height means character height: -11 becomes -13, rounded
  // towards zero.
  face.lfHeight = face.lfHeight * kHeadingScalePercent / 100;
  face.lfWeight = kHeadingWeight;
  HFONT bold = ::CreateFontIndirectA(&face);
  // The old font has to go back into the device context before the bold one is deleted, since a
  // selected font must not be deleted.
  HGDIOBJ old = ::SelectObject(dc, bold);
  ::SetBkMode(dc, TRANSPARENT);
  for (const Row& row : kRows) {
    HWND heading = ::GetDlgItem(m_hWnd, row.Heading);
    if (!heading) continue;
    char text[128] = "";
    ::GetWindowTextA(heading, text, sizeof text);
    // Filled in screen coordinates, then mapped to the page's client area, in which the device
    // context draws.
    RECT r;
    ::GetWindowRect(heading, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    ::DrawTextA(dc, text, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  ::SelectObject(dc, old);
  ::DeleteObject(bold);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CFTChoiceDefaultDlg::OnFocusFirst(WPARAM, LPARAM) {
  // The combo box of the DVD row.
  FocusControl(1116);
  return 0;
}
