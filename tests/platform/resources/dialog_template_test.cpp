// The sample dialog's template as the dialog manager reads it: every field of the dialog and of
// its controls, and templates cut short or damaged.
#include <win32/dialog_template.h>

#include <cstring>
#include <vector>

#include "sample_library.h"

namespace {

using resources_test::SampleLibrary;

// Copies the dialog resource out of the module, which keeps ownership of the locked bytes, so the
// tests can cut and alter their own copy. A missing resource gives an empty vector, which callers
// assert against before using it.
std::vector<uint8_t> TemplateBytes(HMODULE Module) {
  HRSRC found = FindResourceA(Module, MAKEINTRESOURCEA(IDD_SAMPLE), RT_DIALOG);
  const auto* bytes = found ? static_cast<const uint8_t*>(LockResource(LoadResource(Module, found))) : nullptr;
  return bytes ? std::vector<uint8_t>(bytes, bytes + SizeofResource(Module, found)) : std::vector<uint8_t>();
}

using Kind = win32::NameKind;

// One control as the reader should give it. A class or title is a number, a text or nothing, and
// the loop compares kind, number and text alike, so the parts not in use must be 0 and "" here.
struct ExpectedItem {
  DWORD HelpId, ExStyle, Style;
  short X, Y, Cx, Cy;
  DWORD Id;
  Kind ClassKind;
  WORD ClassNumber;
  const char* ClassText;
  Kind TitleKind;
  WORD TitleNumber;
  const char* Title;
};

TEST_F(SampleLibrary, DialogTemplateReadsBackEveryField) {
  const std::vector<uint8_t> bytes = TemplateBytes(Module);
  ASSERT_FALSE(bytes.empty());
  win32::DialogTemplate t;
  // Header, names, font and items are all read by this one call, so nothing below means anything
  // if it fails.
  ASSERT_TRUE(win32::ReadDialogTemplate(bytes.data(), bytes.size(), &t));
  EXPECT_EQ(kDialogTemplateVersion, t.Header.Version);
  EXPECT_EQ(77u, t.Header.HelpId);
  EXPECT_EQ(DWORD(WS_EX_TOOLWINDOW), t.Header.ExStyle);
  // CAPTION and FONT add their styles to the script's.
  EXPECT_EQ(DWORD(DS_MODALFRAME | WS_POPUP | WS_SYSMENU | WS_CAPTION | DS_SETFONT), t.Header.Style);
  EXPECT_EQ(10, t.Header.X);
  EXPECT_EQ(20, t.Header.Y);
  EXPECT_EQ(200, t.Header.Cx);
  EXPECT_EQ(120, t.Header.Cy);
  EXPECT_EQ(Kind::Number, t.Menu.Kind);
  EXPECT_EQ(IDM_SAMPLE, t.Menu.Number);
  EXPECT_EQ(Kind::Text, t.Class.Kind);
  EXPECT_EQ("SampleDialogClass", t.Class.Text);
  EXPECT_EQ("Sample \"dialog\"", t.Title);
  ASSERT_TRUE(t.HasFont);
  EXPECT_EQ(8, t.PointSize);
  EXPECT_EQ(700, t.Weight);
  EXPECT_EQ(1, t.Italic);
  EXPECT_EQ(0, t.CharSet);
  EXPECT_EQ("MS Sans Serif", t.FaceName);

  // Styles are compared whole, so the two bits every control here carries must be part of each
  // expected value.
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  // The rows stand in the template's order, because they are matched by index and not by Id. The
  // progress bar is the one with a class given by text and with a help id; the icon control is the
  // one whose title is a number, the icon's resource id. The last row's cast turns the negative
  // IDC_STATIC into the DWORD the template stores.
  const ExpectedItem expected[] = {
      {0, 0, kChild | SS_LEFT | WS_GROUP, 7, 9, 40, 8, IDC_NAME_LABEL, Kind::Number, kStaticClassNumber, "",
       Kind::Text, 0, "&Name:"},
      {0, WS_EX_CLIENTEDGE, kChild | ES_LEFT | WS_TABSTOP | ES_AUTOHSCROLL, 50, 7, 140, 14, IDC_NAME_EDIT,
       Kind::Number, kEditClassNumber, "", Kind::None, 0, ""},
      {0, 0, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 7, 30, 80, 10, IDC_REPLACE, Kind::Number, kButtonClassNumber, "",
       Kind::Text, 0, "&Replace"},
      {55, 0, kChild | PBS_SMOOTH | WS_BORDER, 7, 50, 186, 8, IDC_PROGRESS, Kind::Text, 0, "msctls_progress32", Kind::None, 0, ""},
      {0, 0, kChild | SS_ICON, 7, 70, 0, 0, IDC_DRIVE_ICON, Kind::Number, kStaticClassNumber, "", Kind::Number,
       IDI_DRIVE, ""},
      {0, 0, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 90, 100, 50, 14, IDOK, Kind::Number, kButtonClassNumber, "",
       Kind::Text, 0, "OK"},
      {0, 0, kChild | BS_PUSHBUTTON | WS_TABSTOP, 143, 100, 50, 14, IDCANCEL, Kind::Number, kButtonClassNumber, "",
       Kind::Text, 0, "Cancel"},
      {0, 0, kChild | SS_LEFT | WS_GROUP, -1, 0, 1, 1, DWORD(IDC_STATIC), Kind::Number, kStaticClassNumber, "",
       Kind::None, 0, ""},
  };
  // Must stop the test on a mismatch, as the loop indexes Items by the length of the expected
  // table. The header's own count is checked as well, so the number declared and the number read
  // must both be 8.
  ASSERT_EQ(std::size(expected), t.Items.size());
  ASSERT_EQ(std::size(expected), t.Header.ItemCount);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const ExpectedItem& e = expected[i];
    const win32::DialogTemplateItem& item = t.Items[i];
    EXPECT_EQ(e.HelpId, item.Header.HelpId);
    EXPECT_EQ(e.ExStyle, item.Header.ExStyle);
    EXPECT_EQ(e.Style, item.Header.Style);
    EXPECT_EQ(e.X, item.Header.X);
    EXPECT_EQ(e.Y, item.Header.Y);
    EXPECT_EQ(e.Cx, item.Header.Cx);
    EXPECT_EQ(e.Cy, item.Header.Cy);
    EXPECT_EQ(e.Id, item.Header.Id);
    EXPECT_EQ(e.ClassKind, item.Class.Kind);
    EXPECT_EQ(e.ClassNumber, item.Class.Number);
    EXPECT_EQ(e.ClassText, item.Class.Text);
    EXPECT_EQ(e.TitleKind, item.Title.Kind);
    EXPECT_EQ(e.TitleNumber, item.Title.Number);
    EXPECT_EQ(e.Title, item.Title.Text);
    // None of these controls carries creation data, so bytes turning up here would mean the reader
    // took part of a neighbouring item for it.
    EXPECT_TRUE(item.Extra.empty());
  }
}

TEST_F(SampleLibrary, DialogTemplateCutShortOrDamagedIsRefused) {
  const std::vector<uint8_t> bytes = TemplateBytes(Module);
  ASSERT_FALSE(bytes.empty());
  // Every shorter length: a copy of exactly that size, so that a read past it shows.
  for (size_t size = 0; size < bytes.size() - 1; ++size) {
    // At size 0 the vector is empty and data() may be null, so the reader has to refuse on the
    // size alone, without touching the pointer.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
    win32::DialogTemplate t;
    EXPECT_FALSE(win32::ReadDialogTemplate(cut.data(), cut.size(), &t)) << size;
  }
  std::vector<uint8_t> damaged = bytes;
  // An extended template has 0xFFFF in its second word. Clearing that word's low byte leaves
  // 0xFF00, while the length and all the other bytes stay good.
  damaged[2] = 0;  // the signature
  win32::DialogTemplate t;
  EXPECT_FALSE(win32::ReadDialogTemplate(damaged.data(), damaged.size(), &t));
  // Starts again from the good bytes, so that the item count is the only thing wrong in the next
  // case.
  damaged = bytes;
  DialogTemplateHeader header;
  // The header is copied out, changed and copied back, which avoids treating the byte buffer as a
  // header object and leaves the bytes after it as they were.
  std::memcpy(&header, damaged.data(), sizeof header);
  // The template now promises 65535 controls but still holds the bytes of 8, so the reader must
  // run out of data and refuse rather than read on past the end.
  header.ItemCount = 0xFFFF;
  std::memcpy(damaged.data(), &header, sizeof header);
  EXPECT_FALSE(win32::ReadDialogTemplate(damaged.data(), damaged.size(), &t));
}

}  // namespace
