// The property sheet host, driven by the scripted responder through its tabs, the pages'
// controls and its buttons: the pages made as their tabs are first chosen, the notices each page
// gets in order, a page that refuses to be left or applied, and the page handles' errors.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <string>
#include <vector>

#include "dialog_ids.h"
#include "test_windows.h"
#include "window_golden.h"

namespace {

constexpr LPARAM kDrivePageData = 42;

struct Seen {
  std::vector<std::string> Log;  // "page event"
  std::string TreeAtOk;
  bool Golden = false;
};
Seen gSeen;

std::string NoticeName(UINT Code) {
  switch (Code) {
    case PSN_SETACTIVE: return "setactive";
    case PSN_KILLACTIVE: return "killactive";
    case PSN_APPLY: return "apply";
    case PSN_RESET: return "reset";
    default: return std::to_string(static_cast<int>(Code));
  }
}

// The drive page: its label may be neither empty (it cannot be left) nor hold a backslash (it
// cannot be applied); each change tells the sheet.
INT_PTR DrivePage(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG:
      gSeen.Log.push_back("drive init " + std::to_string(reinterpret_cast<const PROPSHEETPAGEA*>(LParam)->lParam));
      SetDlgItemTextA(Page, IDC_NAME, "Backup");
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(WParam) == IDC_NAME && HIWORD(WParam) == EN_CHANGE)
        SendMessageA(GetParent(Page), PSM_CHANGED, reinterpret_cast<WPARAM>(Page), 0);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notice = reinterpret_cast<const PSHNOTIFY*>(LParam);
      char name[64] = "";
      GetDlgItemTextA(Page, IDC_NAME, name, sizeof name);
      std::string line = "drive " + NoticeName(notice->hdr.code);
      if (notice->hdr.code == PSN_APPLY) line += std::string(notice->lParam ? " ok " : " now ") + name;
      gSeen.Log.push_back(line);
      if (notice->hdr.code == PSN_KILLACTIVE) SetWindowLongPtrA(Page, DWLP_MSGRESULT, name[0] == '\0');
      if (notice->hdr.code == PSN_APPLY)
        SetWindowLongPtrA(Page, DWLP_MSGRESULT, std::string(name).find('\\') == std::string::npos ? PSNRET_NOERROR
                                                                                                  : PSNRET_INVALID);
      if (notice->hdr.code == PSN_APPLY && notice->lParam && gSeen.Golden) {
        gSeen.TreeAtOk = TreeOf(GetParent(Page));
        ExpectWindowMatchesGolden(GetParent(Page), "property_sheet");
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

INT_PTR EjectPage(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: gSeen.Log.push_back("eject init"); return TRUE;
    case WM_COMMAND:
      if (LOWORD(WParam) == IDC_VERIFY) SendMessageA(GetParent(Page), PSM_CHANGED, reinterpret_cast<WPARAM>(Page), 0);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notice = reinterpret_cast<const PSHNOTIFY*>(LParam);
      std::string line = "eject " + NoticeName(notice->hdr.code);
      if (notice->hdr.code == PSN_APPLY)
        line += std::string(notice->lParam ? " ok " : " now ") + std::to_string(IsDlgButtonChecked(Page, IDC_VERIFY));
      gSeen.Log.push_back(line);
      return TRUE;
    }
    default: return FALSE;
  }
}

PROPSHEETPAGEA PageRecord(int Template, DLGPROC Procedure, LPARAM Data) {
  PROPSHEETPAGEA page = {};
  page.dwSize = sizeof page;
  page.hInstance = GetModuleHandleA(nullptr);
  page.pszTemplate = MAKEINTRESOURCEA(Template);
  page.pfnDlgProc = Procedure;
  page.lParam = Data;
  return page;
}

class PropertySheet : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = {};
    GuiResponderReset(FALSE);
  }
  void TearDown() override { GuiResponderReset(FALSE); }
  // The two pages as handles, the eject page titled by a string of the module.
  INT_PTR RunWithHandles() {
    PROPSHEETPAGEA drive = PageRecord(IDD_PAGE_DRIVE, DrivePage, kDrivePageData);
    PROPSHEETPAGEA eject = PageRecord(IDD_PAGE_EJECT, EjectPage, 0);
    eject.dwFlags = PSP_USETITLE;
    eject.pszTitle = MAKEINTRESOURCEA(IDS_EJECT_TITLE);
    HPROPSHEETPAGE pages[] = {CreatePropertySheetPageA(&drive), CreatePropertySheetPageA(&eject)};
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPTITLE;
    header.hInstance = GetModuleHandleA(nullptr);
    header.pszCaption = "Disc";
    header.nPages = 2;
    header.phpage = pages;
    return PropertySheetA(&header);
  }
};

TEST_F(PropertySheet, GoldenTheResponderGoesThroughThePagesAndApplies) {
  gSeen.Golden = true;
  GuiResponderQueueAnswer("propertysheet", "caption=Disc Properties",
                          "set 1002 \"Disc 1\"; tab 1; check 1003; click 12321; press IDOK", 0);
  EXPECT_EQ(1, RunWithHandles());
  EXPECT_EQ((std::vector<std::string>{"drive init 42", "drive setactive", "drive killactive", "eject init",
                                      "eject setactive", "eject killactive", "drive apply now Disc 1",
                                      "eject apply now 1", "eject killactive", "drive apply ok Disc 1",
                                      "eject apply ok 1"}),
            gSeen.Log)
      << "a page is made when its tab is first chosen; Apply and OK tell every page made";
  // The pages right behind the tabs, the eject page in front of the drive page it hid, inside
  // the tab control; applied: nothing is left to apply.
  EXPECT_EQ(
      "#32770 0 (353,273,671,494) \"Disc Properties\"\n"
      "  SysTabControl32 12320 (12,11,300,153) \"\" selected=1 count=2\n"
      "  #32770 0 (16,36,296,149) \"Eject (template)\"\n"
      "    Button 1003 (12,11,222,27) \"&Show the eject dialog\" checked\n"
      "  #32770 0 (16,36,296,149) \"Drive\" hidden\n"
      "    Static 1001 (12,14,64,27) \"&Label:\"\n"
      "    Edit 1002 (70,11,245,30) \"Disc 1\"\n"
      "  Button 1 (25,164,112,186) \"OK\" default\n"
      "  Button 2 (119,164,206,186) \"Cancel\"\n"
      "  Button 12321 (213,164,300,186) \"&Apply\" disabled\n",
      gSeen.TreeAtOk);
  EXPECT_EQ("propertysheet|0|Disc Properties|Drive, Eject|set 1002 \"Disc 1\"; tab 1; check 1003; click 12321; "
            "press IDOK\n",
            Transcript());
}

TEST_F(PropertySheet, APageThatRefusesKeepsTheSheetOnItAndCancelResetsThePagesMade) {
  const PROPSHEETPAGEA pages[] = {PageRecord(IDD_PAGE_DRIVE, DrivePage, 7), PageRecord(IDD_PAGE_EJECT, EjectPage, 0)};
  PROPSHEETHEADERA header = {};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPSHEETPAGE;
  header.pszCaption = "Disc";
  header.nPages = 2;
  header.ppsp = pages;
  // An empty label cannot be left; one with a backslash cannot be applied; Esc then cancels.
  GuiResponderQueueAnswer("propertysheet", "text=Drive, Eject (template)",
                          "set 1002 \"\"; tab 1; set 1002 \"a\\b\"; press IDOK; press IDCANCEL", 0);
  EXPECT_EQ(0, PropertySheetA(&header));
  EXPECT_EQ((std::vector<std::string>{"drive init 7", "drive setactive", "drive killactive", "drive killactive",
                                      "drive apply ok a\\b", "drive reset"}),
            gSeen.Log)
      << "the eject page was never made, so it is neither applied nor reset";
}

TEST_F(PropertySheet, TabGoesRoundThePagesControlsAndTheSheetsOwn) {
  // From the eject page's check box: OK, Cancel (Apply takes no focus yet), the tabs, and back
  // to the check box, which the space bar then ticks.
  GuiResponderQueueAnswer("propertysheet", "caption=Disc Properties",
                          "tab 1; press TAB; press TAB; press TAB; press TAB; press SPACE; press IDOK", 0);
  EXPECT_EQ(1, RunWithHandles());
  ASSERT_FALSE(gSeen.Log.empty());
  EXPECT_EQ("eject apply ok 1", gSeen.Log.back());
}

// The tab order is the tabs, the shown page's controls, then OK, Cancel and Apply: each script
// starts on the eject page's check box, and the key after its last Tab shows where that went.
TEST_F(PropertySheet, TabGoesFromThePageToTheButtonsAndOnToTheTabs) {
  struct Case {
    const char* Script;
    INT_PTR Result;
    const char* Log;  // after the eject page is first shown
  };
  const Case cases[] = {
      {"tab 1; press TAB; press SPACE", 1, "eject killactive, drive apply ok Backup, eject apply ok 0"},  // OK
      {"tab 1; press TAB; press TAB; press SPACE", 0, "drive reset, eject reset"},                      // Cancel
      // Apply takes no focus yet, so the tabs come next, where Left shows the drive page.
      {"tab 1; press TAB; press TAB; press TAB; press LEFT; press IDCANCEL", 0,
       "eject killactive, drive setactive, drive reset, eject reset"},
  };
  for (const Case& c : cases) {
    gSeen = {};
    GuiResponderQueueAnswer("propertysheet", "caption=Disc Properties", c.Script, 0);
    EXPECT_EQ(c.Result, RunWithHandles()) << c.Script;
    std::string log;
    for (const std::string& line : gSeen.Log) log += (log.empty() ? "" : ", ") + line;
    EXPECT_EQ(std::string("drive init 42, drive setactive, drive killactive, eject init, eject setactive, ") + c.Log,
              log)
        << c.Script;
  }
}

TEST_F(PropertySheet, PagesAndSheetsThatCannotBeMadeAreRefused) {
  PROPSHEETPAGEA page = PageRecord(IDD_PAGE_DRIVE, DrivePage, 0);
  page.dwSize = 12;
  EXPECT_EQ(nullptr, CreatePropertySheetPageA(&page)) << "too small";
  page = PageRecord(IDD_PAGE_DRIVE, DrivePage, 0);
  page.pszTemplate = nullptr;
  EXPECT_EQ(nullptr, CreatePropertySheetPageA(&page)) << "no template";
  EXPECT_EQ(nullptr, CreatePropertySheetPageA(nullptr));

  HPROPSHEETPAGE handle = CreatePropertySheetPageA(&(page = PageRecord(IDD_PAGE_DRIVE, DrivePage, 0)));
  ASSERT_NE(nullptr, handle);
  EXPECT_TRUE(DestroyPropertySheetPage(handle));
  EXPECT_FALSE(DestroyPropertySheetPage(handle)) << "gone already";

  PROPSHEETHEADERA header = {};
  header.dwSize = sizeof header;
  EXPECT_EQ(-1, PropertySheetA(&header)) << "no pages";
  // A page whose template is not there: no sheet; the handles went with it.
  PROPSHEETPAGEA missing = PageRecord(4242, DrivePage, 0);
  HPROPSHEETPAGE pages[] = {CreatePropertySheetPageA(&missing)};
  header.nPages = 1;
  header.phpage = pages;
  EXPECT_EQ(-1, PropertySheetA(&header));
  EXPECT_FALSE(DestroyPropertySheetPage(pages[0]));
  EXPECT_TRUE(gSeen.Log.empty());
  EXPECT_EQ("", Transcript()) << "no modal was shown";
}

}  // namespace
