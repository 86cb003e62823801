// The extension's pages of a drive's property sheet, made through its handler as the shell
// makes them and run in a sheet the responder drives. A probe page of the test's own, last in
// the sheet, writes down the sheet's window tree when the sheet is applied.
#include <gtest/gtest.h>
#include <window_ui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extension_machine.h"
#include "machine_operator.h"
#include "window_golden.h"

namespace {

constexpr char kSettingsKey[] = "Software\\Korvane\\Tovanel\\Settings";
constexpr UINT kToolsTemplate = 133;

std::string TreeOf(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.pop_back();
  return tree;
}

std::string Transcript() {
  std::string t(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(t.data(), static_cast<DWORD>(t.size()));
  t.pop_back();
  return t;
}

// The lines of the sheet's page titled Title, from the page's own line to the next window of
// the sheet (a control's text may run over several lines).
std::string PageOf(const std::string& Tree, const std::string& Title) {
  size_t at = Tree.find("  #32770 0 ");
  while (at != std::string::npos && Tree.compare(Tree.find(')', at) + 2, Title.size() + 2, "\"" + Title + "\""))
    at = Tree.find("\n  #32770 0 ", at + 1) == std::string::npos ? std::string::npos : Tree.find("\n  #32770 0 ", at + 1) + 1;
  if (at == std::string::npos) return "";
  size_t end = Tree.find('\n', at) + 1;
  while (end < Tree.size() && !(Tree.compare(end, 2, "  ") == 0 && Tree[end + 2] != ' ')) end = Tree.find('\n', end) + 1;
  return Tree.substr(at, end - at);
}

struct Probe {
  std::string Tree;
  std::string Golden;  // the PNG golden the applied sheet is compared with, when named
};
Probe gProbe;

INT_PTR ProbePage(HWND Page, UINT Message, WPARAM, LPARAM LParam) {
  if (Message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(LParam)->code == PSN_APPLY) {
    gProbe.Tree = TreeOf(GetParent(Page));
    if (!gProbe.Golden.empty()) ExpectWindowMatchesGolden(GetParent(Page), gProbe.Golden);
  }
  return Message == WM_INITDIALOG;
}

// What the shell's callback collected: the pages, and the parameter as the extension passed it.
struct Collected {
  std::vector<HPROPSHEETPAGE> Pages;
  std::vector<LPARAM> Parameters;
  bool Refuse = false;
};

BOOL Collect(HPROPSHEETPAGE Page, LPARAM Parameter) {
  auto* collected = reinterpret_cast<Collected*>(Parameter);
  collected->Parameters.push_back(Parameter);
  if (collected->Refuse) return FALSE;
  collected->Pages.push_back(Page);
  return TRUE;
}

DWORD ReadWord(const char* Name) {
  HKEY key = nullptr;
  DWORD value = 0xDEADBEEF, size = sizeof value;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegQueryValueExA(key, Name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
  }
  return value;
}

void WriteWord(const char* Name, DWORD Value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                           nullptr));
  RegSetValueExA(key, Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Value), sizeof Value);
  RegCloseKey(key);
}

class PropertyPages : public ::testing::Test {
 protected:
  // A small CD-RW that mkudffs formatted, in E:.
  static void SetUpTestSuite() {
    test::InstalledExtension();
    InsertFormatted("pages", "cdrw", "CD-RW", 8192);
  }
  // The other suites find the machine's own disc in E:, whatever order they run in.
  static void TearDownTestSuite() {
    test::OperateMachine("insert E: E.img");
    EXPECT_TRUE(test::RecorderSettles("the machine's own disc back in E:"));
  }
  // An image of Blocks that mkudffs formatted for MediaType, put in E: as a disc of Kind.
  static void InsertFormatted(const std::string& Name, const char* MediaType, const char* Kind, int Blocks) {
    const auto media = std::filesystem::path(test::TestMachine()) / "media";
    std::filesystem::remove(media / (Name + ".state"));
    const std::string image = "'" + (media / (Name + ".img")).string() + "'";
    std::filesystem::remove(media / (Name + ".img"));
    ASSERT_EQ(0, std::system(("truncate -s " + std::to_string(Blocks * 2048) + " " + image).c_str()));
    ASSERT_EQ(0, std::system(("mkudffs --blocksize=2048 --media-type=" + std::string(MediaType) +
                              " --udfrev=2.01 --label=PAGES " + image + " " + std::to_string(Blocks) +
                              " >/dev/null 2>&1")
                                 .c_str()));
    test::OperateMachine("insert E: " + Name + ".img --as " + Kind);
    ASSERT_TRUE(test::RecorderSettles("the formatted disc in E:"));
  }
  void SetUp() override {
    ASSERT_NE(nullptr, test::InstalledExtension());
    GuiResponderReset(FALSE);
    gProbe = {};
    WriteWord("eject_options", 0x13);
    WriteWord("eject_optionsRW", 0x13);
  }
  void TearDown() override { GuiResponderReset(FALSE); }

  // The sheet handler of a handler told drive E:.
  static IShellPropSheetExt* SheetOfE() {
    IShellExtInit* init = test::NewHandler<IShellExtInit>(IID_IShellExtInit);
    if (!init) return nullptr;
    auto* items = new test::ItemsObject({"E:\\"});
    const HRESULT told = init->Initialize(nullptr, items, nullptr);
    items->Release();
    IShellPropSheetExt* sheet = nullptr;
    if (SUCCEEDED(told)) init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet));
    init->Release();
    return sheet;
  }

  // Runs the extension's pages and the probe in a sheet the script drives; the sheet's answer.
  static INT_PTR RunSheet(const char* Script, DWORD AfterMs = 700) {
    Collected collected;
    IShellPropSheetExt* sheet = SheetOfE();
    EXPECT_NE(nullptr, sheet);
    if (!sheet) return -1;
    EXPECT_EQ(S_OK, sheet->AddPages(Collect, reinterpret_cast<LPARAM>(&collected)));
    PROPSHEETPAGEA probe = {};
    probe.dwSize = sizeof probe;
    static const HMODULE resources = LoadLibraryA((std::string(test::kAppFolder) + "Lumbrel.dll").c_str());
    probe.hInstance = resources;
    probe.pszTemplate = MAKEINTRESOURCEA(kToolsTemplate);
    probe.pfnDlgProc = ProbePage;
    collected.Pages.push_back(CreatePropertySheetPageA(&probe));
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPTITLE;
    header.pszCaption = "E:\\";
    header.nPages = static_cast<UINT>(collected.Pages.size());
    header.phpage = collected.Pages.data();
    GuiResponderQueueAnswer("propertysheet", "*", Script, AfterMs);
    const INT_PTR result = PropertySheetA(&header);
    sheet->Release();
    return result;
  }
};

// The shell's parameter is its own: the extension hands it back to the callback as it came and
// never writes through it; a page the callback refuses is destroyed and the rest are offered.
TEST_F(PropertyPages, TheShellsParameterReachesTheCallbackUntouched) {
  IShellPropSheetExt* sheet = SheetOfE();
  ASSERT_NE(nullptr, sheet);
  Collected collected;
  ASSERT_EQ(S_OK, sheet->AddPages(Collect, reinterpret_cast<LPARAM>(&collected)));
  ASSERT_EQ(4u, collected.Pages.size());
  for (LPARAM p : collected.Parameters) EXPECT_EQ(reinterpret_cast<LPARAM>(&collected), p);
  for (HPROPSHEETPAGE page : collected.Pages) EXPECT_TRUE(DestroyPropertySheetPage(page));

  Collected refusing;
  refusing.Refuse = true;
  EXPECT_EQ(S_OK, sheet->AddPages(Collect, reinterpret_cast<LPARAM>(&refusing)));
  EXPECT_EQ(1u, refusing.Parameters.size()) << "without the drive page no other page is offered";
  sheet->Release();
}

TEST_F(PropertyPages, GoldenTheDrivePageShowsTheVolumeAndItsSpace) {
  gProbe.Golden = "drive_page_cdrw";
  EXPECT_EQ(1, RunSheet("tab 4; tab 0; press IDOK"));
  // The pie is drawn from the used and free shares; the legend's and the chart's places are
  // hidden controls that only give the drawing its geometry.
  EXPECT_EQ("  #32770 0 (16,36,413,385) \"General\"\n"
            "    Static 1103 (12,113,377,114) \"\"\n"
            "    Static 1029 (12,11,47,43) \"\"\n"
            "    Edit 1005 (80,16,377,35) \"PAGES\" focus\n"
            "    Static 65535 (12,55,99,68) \"Type:\"\n"
            "    Static 1006 (105,55,378,68) \"CD-RW\"\n"
            "    Static 65535 (12,74,99,87) \"File system:\"\n"
            "    Static 1030 (105,74,378,87) \"UDF 2.01\"\n"
            "    Static 1031 (12,94,377,107) \"\" hidden\n"
            "    Static 1022 (12,123,29,139) \"\" hidden\n"
            "    Static 65535 (35,125,131,138) \"Used space:\"\n"
            "    Static 1007 (136,125,258,138) \"5,310,464\"\n"
            "    Static 1009 (262,125,332,138) \"5\"\n"
            "    Static 1011 (337,125,380,138) \"MB\"\n"
            "    Static 1023 (12,146,29,162) \"\" hidden\n"
            "    Static 65535 (35,147,131,160) \"Free space:\"\n"
            "    Static 1008 (136,147,258,160) \"8,189,952\"\n"
            "    Static 1010 (262,147,332,160) \"7\"\n"
            "    Static 1012 (337,147,380,160) \"MB\"\n"
            "    Static 1018 (12,169,377,172) \"\" hidden\n"
            "    Static 65535 (35,178,131,191) \"Capacity:\"\n"
            "    Static 1013 (136,178,258,191) \"13,500,416\"\n"
            "    Static 1014 (262,178,332,191) \"12\"\n"
            "    Static 1015 (337,178,380,191) \"MB\"\n"
            "    Static 1016 (108,204,283,275) \"\" hidden\n"
            "    Static 1017 (108,276,283,292) \"\" hidden\n",
            PageOf(gProbe.Tree, "General"));
}

TEST_F(PropertyPages, TheMediaPageShowsTheDriveAndTheMedium) {
  EXPECT_EQ(1, RunSheet("tab 1; tab 4; tab 1; press IDOK"));
  // The recorder writes every family; the speed lists start disabled and are enabled by the
  // page's timer.
  EXPECT_EQ("  #32770 0 (16,36,413,385) \"Media\"\n"
            "    Static 65535 (12,16,99,29) \"Drive:\"\n"
            "    Static 1033 (105,16,315,29) \"ZEV VIRTUAL RECORDER\"\n"
            "    Static 1012 (323,16,379,29) \"\"\n"
            "    Static 1048 (12,39,377,52) \"Drive and medium\"\n"
            "    Static 65535 (12,61,99,74) \"Writes:\"\n"
            "    Static 1011 (105,61,378,132) \"CD-R -RW\nDVD+R +RW \nDVD-R \nDVD-RAM / \nEasyWrite\nBD-R\nBD-RE\"\n"
            "    Static 65535 (12,143,99,156) \"Medium:\"\n"
            "    Static 1041 (105,143,378,156) \"CD-RW 13 MB\"\n"
            "    Static 65535 (12,172,99,185) \"Write speed:\"\n"
            "    ComboBox 1037 (105,169,280,190) \"24x / 24x\" disabled selected=0 count=1\n"
            "    Static 65535 (12,201,99,214) \"Second speed:\"\n"
            "    ComboBox 1040 (105,198,280,219) \"24x / 24x\" disabled selected=0 count=1\n",
            PageOf(gProbe.Tree, "Media"));
}

// A label the volume cannot take keeps the sheet open on the drive page with the label as typed;
// the user's Cancel then leaves the volume's label as it was.
TEST_F(PropertyPages, ARefusedLabelIsReportedAndKeepsTheSheetOpen) {
  GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
  EXPECT_EQ(0, RunSheet("tab 4; tab 0; set 1005 \"NEW.LABEL\"; press IDOK; press IDCANCEL"));
  EXPECT_NE(std::string::npos,
            Transcript().find("messagebox|0|Tovanel|A label cannot hold any of these characters: "))
      << Transcript();
  char label[64] = "";
  ASSERT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_STREQ("PAGES", label);
}

// Choosing to keep discs open clears the close choice of both words and disables the settings;
// Apply writes both words and tells the application's window.
TEST_F(PropertyPages, TheEjectPageSavesBothWordsOnApply) {
  test::AppWindowStandIn app;
  EXPECT_EQ(1, RunSheet("tab 2; check 1037; tab 4; tab 2; press IDOK"));
  EXPECT_EQ(0x03u, ReadWord("eject_options"));
  EXPECT_EQ(0x03u, ReadWord("eject_optionsRW"));
  EXPECT_EQ("  #32770 0 (16,36,413,385) \"Eject\"\n"
            "    Button 1033 (12,16,377,32) \"&Ask what to do when a disc is ejected\" focus checked\n"
            "    Button 65535 (12,45,377,139) \"When a disc is ejected\"\n"
            "    Button 1037 (24,68,367,84) \"&Keep the disc open for more files\" checked\n"
            "    Button 1003 (24,91,367,107) \"&Close the disc so that other drives read it\"\n"
            "    Button 1032 (262,110,367,132) \"&Settings...\" disabled\n",
            PageOf(gProbe.Tree, "Eject"));
  EXPECT_EQ(1u, app.SeenOf(0x800D).size());
}

// The settings dialog opened from the eject page edits copies of both words: the rewritable
// word's first group goes from "none" back to "1.02", whose check box may then be cleared; the
// write-once word's groups are stored as they were read, "none" with its ticked flag.
TEST_F(PropertyPages, TheEjectSettingsChangeTheWordsOnOk) {
  WriteWord("eject_options", 0x00D90013);
  GuiResponderQueueAnswer("dialog", "id=1140", "select 1195 4; select 1195 0; check 1198 0; press IDOK", 0);
  EXPECT_EQ(1, RunSheet("tab 2; click 1032; click 1"));
  EXPECT_EQ(0x00420413u, ReadWord("eject_optionsRW"));
  EXPECT_EQ(0x00D90413u, ReadWord("eject_options"));
  EXPECT_NE(std::string::npos, Transcript().find("dialog|1140|Eject Settings|")) << Transcript();
}

TEST_F(PropertyPages, CancelledEjectSettingsLeaveTheWordsAsTheyWere) {
  test::AppWindowStandIn app;
  GuiResponderQueueAnswer("dialog", "id=1140", "select 1132 0; select 1195 1; press IDCANCEL", 0);
  EXPECT_EQ(1, RunSheet("tab 2; click 1032; click 1"));
  EXPECT_EQ(0x13u, ReadWord("eject_options"));
  EXPECT_EQ(0x13u, ReadWord("eject_optionsRW"));
  EXPECT_TRUE(app.SeenOf(0x800D).empty()) << "nothing changed, so the application is not told";
}

// The disc tool beside the library, in a folder whose name holds a blank, gets the drive as its
// one argument; the erase request goes to the application's window.
TEST_F(PropertyPages, TheToolsPageStartsTheDiscToolAndRequestsAnErase) {
  namespace fs = std::filesystem;
  const fs::path tool = test::HostPathOf(test::kAppFolder) / "DiscTool.exe";
  const fs::path record = tool.string() + ".args";
  fs::copy_file(ARGUMENT_RECORDER_PATH, tool, fs::copy_options::overwrite_existing);
  fs::remove(record);
  test::AppWindowStandIn app;
  EXPECT_EQ(1, RunSheet("tab 3; click 1051; click 1053; click 1"));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }, "the disc tool's record",
                        [] { Sleep(20); }));
  std::ifstream in(record);
  std::stringstream arguments;
  arguments << in.rdbuf();
  EXPECT_EQ("/D4\n", arguments.str());
  test::AppWindowStandIn::Pump();
  ASSERT_EQ(1u, app.SeenOf(0x8004).size());
  EXPECT_EQ(4, app.SeenOf(0x8004)[0].L);
  std::error_code ignored;
  fs::remove(record, ignored);
  fs::remove(tool, ignored);
}

// A DVD+RW another tool formatted holds no sessions, yet its volume is there: the drive page
// shows the volume, not a blank disc.
TEST_F(PropertyPages, ADvdPlusRwFormattedElsewhereIsNotBlank) {
  InsertFormatted("pagesdvd", "dvdrw", "DVD+RW", 16384);
  EXPECT_EQ(1, RunSheet("tab 4; tab 0; press IDOK"));
  const std::string page = PageOf(gProbe.Tree, "General");
  EXPECT_NE(std::string::npos, page.find("Edit 1005 (80,16,377,35) \"PAGES\" focus\n")) << page;
  EXPECT_NE(std::string::npos, page.find("Static 1030 (105,74,378,87) \"UDF 2.01\"\n")) << page;
  InsertFormatted("pages", "cdrw", "CD-RW", 8192);
}

}  // namespace
