// The shell extension loaded as the shell loads it: its registration, its handler object's
// interfaces, and the drive verbs on the machine's recorder E:, with the questions answered by
// the responder and a stand-in for the application's main window.
#include <com/com.h>
#include <gtest/gtest.h>
#include <shell32/file_operation.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "extension_machine.h"
#include "machine_operator.h"

namespace {

namespace fs = std::filesystem;

// This text serves as a key name, as the value of the copy hook entries and as a value name under
// Approved, so the braces and the spelling must be the same in all three places.
constexpr char kClassId[] = "{5E44E225-A408-11CF-B581-008029601108}";
constexpr char kName[] = "Korvane Tovanel Shell Extension";
// {5E44E224-A408-11CF-B581-008029601108}
constexpr IID kOwnDispatch = {0x5E44E224, 0xA408, 0x11CF, {0xB5, 0x81, 0x00, 0x80, 0x29, 0x60, 0x11, 0x08}};
// Drives are numbered from A: as 0, so E: is 4. The same number is the second message parameter of
// a request, the character handed to a started program and the digit in "/D4".
constexpr int kDriveE = 4;
// The first command id the menu may use. A verb's id is this plus its offset, so offset 3 shows up
// as id 103; keeping it well above 0 means an id mistaken for an offset fails a test.
constexpr UINT kFirst = 100;
constexpr char kSettingsKey[] = "Software\\Korvane\\Tovanel\\Settings";

// The library is loaded once for the suite and shared by its tests, while the responder is reset
// before and after each one. Fixtures derived from this one inherit the static set-up too, and
// must call SetUp and TearDown here when they override them.
class Extension : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Library = test::InstalledExtension(); }
  void SetUp() override {
    ASSERT_NE(nullptr, Library);
    GuiResponderReset(FALSE);
  }
  void TearDown() override { GuiResponderReset(FALSE); }

  // A new handler object, told the items as the shell tells it; null when it declines them.
  static IShellExtInit* Handler(const std::vector<std::string>& Items, HRESULT* Told = nullptr) {
    // The handler comes back even when Initialize refuses the items; the refusal is seen only
    // through Told. In either case the caller holds one reference and must release it.
    IShellExtInit* init = test::NewHandler<IShellExtInit>(IID_IShellExtInit);
    if (!init) return nullptr;
    auto* items = new test::ItemsObject(Items);
    const HRESULT told = init->Initialize(nullptr, items, nullptr);
    // The test drops its reference as soon as Initialize returns, so a handler that needs the
    // items later has to hold a reference of its own.
    items->Release();
    if (Told) *Told = told;
    return init;
  }
  // The context menu of a handler told drive E:.
  static IContextMenu* MenuOfE() {
    IShellExtInit* init = Handler({"E:\\"});
    IContextMenu* menu = nullptr;
    if (init) {
      // The menu interface carries its own reference, which keeps the object alive once init is
      // released. The caller releases the menu; it stays null when the handler does not offer the
      // interface.
      init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
      init->Release();
    }
    return menu;
  }
  static HRESULT Invoke(IContextMenu* Menu, UINT Offset) {
    CMINVOKECOMMANDINFO invoke = {};
    invoke.cbSize = sizeof invoke;
    // The offset travels in the low word of the pointer with the rest zero, which is how
    // InvokeCommand tells it from a text verb. It counts from the first command id, so 1 picks the
    // item whose id is 101 in the menus built here.
    invoke.lpVerb = MAKEINTRESOURCEA(Offset);
    return Menu->InvokeCommand(&invoke);
  }
  static std::string ItemText(HMENU Menu, int At) {
    char text[260] = "";
    // The buffer starts empty, so a position without an item gives "".
    GetMenuStringA(Menu, UINT(At), text, sizeof text, MF_BYPOSITION);
    return text;
  }
  // For a position without an item GetMenuState returns 0xFFFFFFFF, which also has the MF_GRAYED
  // bit. Check the text at the position first, so that a missing item is not taken for a grayed
  // one.
  static bool Grayed(HMENU Menu, int At) { return GetMenuState(Menu, UINT(At), MF_BYPOSITION) & MF_GRAYED; }

  static HMODULE Library;
};
HMODULE Extension::Library = nullptr;

bool KeyExists(HKEY Root, const std::string& Key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The text value, or "<none>".
std::string TextOf(HKEY Root, const std::string& Key, const char* Name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  char text[MAX_PATH] = "";
  DWORD size = sizeof text - 1, type = 0;
  const LONG read = RegQueryValueExA(key, Name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : "<none>";
}

TEST_F(Extension, RegistrationWritesEveryHandlerAndUnregistrationRemovesEveryEntry) {
  const std::string id = kClassId;
  const std::string server = "CLSID\\" + id + "\\InProcServer32";
  // A null Name stands for the key's default value. The copy hook rows are the other way round
  // from the rest: their key is named after kName and holds the class id, where the other handler
  // keys are named by the id and hold kName.
  const struct {
    HKEY Root;
    std::string Key;
    const char* Name;
    std::string Value;
  } entries[] = {
      {HKEY_CLASSES_ROOT, "CLSID\\" + id, nullptr, kName},
      {HKEY_CLASSES_ROOT, server, nullptr, std::string(test::kAppFolder) + "TovShell.dll"},
      {HKEY_CLASSES_ROOT, server, "ThreadingModel", "Apartment"},
      {HKEY_CLASSES_ROOT, "directory\\shellex\\DragDropHandlers\\" + id, nullptr, kName},
      {HKEY_CLASSES_ROOT, "directory\\shellex\\CopyHookHandlers\\" + std::string(kName), nullptr, id},
      {HKEY_CLASSES_ROOT, "drive\\shellex\\DragDropHandlers\\" + id, nullptr, kName},
      {HKEY_CLASSES_ROOT, "drive\\shellex\\CopyHookHandlers\\" + std::string(kName), nullptr, id},
      {HKEY_CLASSES_ROOT, "drive\\shellex\\ContextMenuHandlers\\" + id, nullptr, kName},
      {HKEY_CLASSES_ROOT, "drive\\shellex\\PropertySheetHandlers\\" + id, nullptr, kName},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", kClassId, kName},
  };
  ASSERT_EQ(S_OK, test::CallExport("DllRegisterServer"));
  for (const auto& e : entries) EXPECT_EQ(e.Value, TextOf(e.Root, e.Key, e.Name)) << e.Key;

  ASSERT_EQ(S_OK, test::CallExport("DllUnregisterServer"));
  for (const auto& e : entries) {
    EXPECT_EQ("<none>", TextOf(e.Root, e.Key, e.Name)) << e.Key;
    // Under HKEY_CLASSES_ROOT the listed keys themselves must go. The Approved key is shared with
    // other shell extensions, so only the value is expected to disappear from it.
    if (e.Root == HKEY_CLASSES_ROOT) {
      EXPECT_FALSE(KeyExists(e.Root, e.Key)) << e.Key;
    }
  }
  // Unregistering again finds nothing and still answers success.
  EXPECT_EQ(S_OK, test::CallExport("DllUnregisterServer"));
}

TEST_F(Extension, TheCopyHookPartAnswersOnlyForItselfWhileTheOtherPartsUseTheMap) {
  IShellExtInit* init = Handler({"E:\\"});
  ASSERT_NE(nullptr, init);
  ICopyHookA* hook = nullptr;
  ASSERT_EQ(S_OK, init->QueryInterface(IID_IShellCopyHookA, reinterpret_cast<void**>(&hook)));
  // Starts as a non-null pointer, so the null check below proves that the refused query cleared
  // it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, hook->QueryInterface(IID_IContextMenu, &out));
  EXPECT_EQ(nullptr, out);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(S_OK, hook->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  // The copy hook answers IUnknown with itself, not with the main object's identity, so two parts
  // of one handler cannot be compared through IUnknown.
  EXPECT_EQ(static_cast<IUnknown*>(hook), unknown);
  unknown->Release();
  // Asked through the main object instead, the same handler gives out each of these four
  // interfaces, IID_IContextMenu included, which the hook has just refused.
  for (const IID* iid : {&IID_IContextMenu, &IID_IShellPropSheetExt, &IID_IShellCopyHookA, &kOwnDispatch}) {
    IUnknown* part = nullptr;
    EXPECT_EQ(S_OK, init->QueryInterface(*iid, reinterpret_cast<void**>(&part)));
    if (part) part->Release();
  }
  hook->Release();
  init->Release();
}

TEST_F(Extension, TheLibraryStaysWhileAHandlerLives) {
  IShellExtInit* init = Handler({"E:\\"});
  ASSERT_NE(nullptr, init);
  EXPECT_EQ(S_FALSE, test::CallExport("DllCanUnloadNow"));
  init->Release();
  // S_OK needs the last reference to be gone. The library is shared by the whole suite, so a
  // handler leaked by an earlier test would show up here as well.
  EXPECT_EQ(S_OK, test::CallExport("DllCanUnloadNow"));
}

TEST_F(Extension, InitializeChoosesOneDriveTheSystemServesAndDeclinesOthers) {
  const struct {
    std::vector<std::string> Items;
    HRESULT Told;
  } rows[] = {
      {{"E:\\"}, S_OK},
      {{"M:\\"}, S_OK},
      {{"C:\\"}, E_FAIL},  // the machine's own disk
      {{"Q:\\"}, E_FAIL},  // no drive at all
      {{"E:\\", "C:\\"}, S_OK},  // no drive is chosen
      {{""}, S_OK},  // an empty list: the same
      {{"?:\\"}, E_FAIL},
  };
  for (const auto& row : rows) {
    // No row expects S_FALSE, so a result that was never filled in cannot pass.
    HRESULT told = S_FALSE;
    IShellExtInit* init = Handler(row.Items, &told);
    ASSERT_NE(nullptr, init);
    EXPECT_EQ(row.Told, told) << row.Items[0];
    // The refusal holds on a handler already told its items, whichever answer the first call gave.
    EXPECT_EQ(E_FAIL, init->Initialize(nullptr, nullptr, nullptr)) << "no data object";
    init->Release();
  }
}

TEST_F(Extension, TheVerbsGoAfterTheAnchorWhereverItIs) {
  IContextMenu* verbs = MenuOfE();
  ASSERT_NE(nullptr, verbs);
  // Anchor is the position of the item the verbs must follow. The third row is found by its id,
  // 30757, since its text does not resemble Open; the last row has nothing to match.
  const struct {
    std::vector<std::pair<UINT, const char*>> Items;  // id 0: a separator
    int Anchor;                                       // -1: none
  } rows[] = {
      {{{1, "&Open"}, {0, nullptr}, {2, "&Copy"}, {3, "P&roperties"}}, 0},
      {{{2, "&Copy"}, {3, "P&roperties"}, {1, "O&pen..."}}, 2},  // last, matched without "&", "." and blanks
      {{{2, "&Copy"}, {30757, "Something else"}, {3, "P&roperties"}}, 1},
      {{{2, "&Copy"}, {3, "P&roperties"}}, -1},
  };
  for (const auto& row : rows) {
    HMENU menu = CreatePopupMenu();
    for (const auto& [id, text] : row.Items)
      AppendMenuA(menu, text ? MF_STRING : MF_SEPARATOR, id, text);
    const int before = GetMenuItemCount(menu);
    // The insert position passed is always 0, yet the verbs are expected behind the anchor, so the
    // position the caller suggests does not decide the place.
    const HRESULT added = verbs->QueryContextMenu(menu, 0, kFirst, kFirst + 10, CMF_NORMAL);
    if (row.Anchor < 0) {
      // Without an anchor the menu must be left untouched, and the code 0 tells the shell that no
      // ids were taken.
      EXPECT_EQ(0, HRESULT_CODE(added));
      EXPECT_EQ(before, GetMenuItemCount(menu));
    } else {
      // The recorder is enabled: all five offsets are used.
      ASSERT_EQ(5, HRESULT_CODE(added));
      // The code is the highest offset used plus one, not the number of items: offsets 0, 1, 3 and
      // 4 give 5 but add four items, with offset 2 left out. In the second row the anchor is at 2,
      // so ids 100, 101, 103 and 104 stand at positions 3 to 6.
      ASSERT_EQ(before + 4, GetMenuItemCount(menu));
      const UINT ids[] = {kFirst + 0, kFirst + 1, kFirst + 3, kFirst + 4};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(ids[i], GetMenuItemID(menu, row.Anchor + 1 + i)) << i;
      EXPECT_EQ("&Disable Tovanel Access", ItemText(menu, row.Anchor + 4));
    }
    DestroyMenu(menu);
  }
  verbs->Release();
}

TEST_F(Extension, ABlankDvdPlusRwOffersFormatButNotErase) {
  test::MachineDiscBack discBack;
  test::InsertNewDisc("shellblank", "DVD+RW");
  IContextMenu* verbs = MenuOfE();
  ASSERT_NE(nullptr, verbs);
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 1, "&Open");
  ASSERT_EQ(5, HRESULT_CODE(verbs->QueryContextMenu(menu, 0, kFirst, kFirst + 10, CMF_NORMAL)));
  // Open holds position 0, so the verbs start at 1. The erase verb is grayed rather than left out,
  // which keeps the positions and offsets of the others unchanged.
  EXPECT_EQ("&Erase Disc", ItemText(menu, 1));
  EXPECT_TRUE(Grayed(menu, 1));
  EXPECT_EQ("&Format Disc", ItemText(menu, 2));
  EXPECT_FALSE(Grayed(menu, 2));
  EXPECT_EQ("&Start Tovanel", ItemText(menu, 3));
  EXPECT_FALSE(Grayed(menu, 3));
  DestroyMenu(menu);
  verbs->Release();
}

TEST_F(Extension, CommandStringsComeFromTheResourceLibraryAndTextVerbsAreRefused) {
  IContextMenu* verbs = MenuOfE();
  ASSERT_NE(nullptr, verbs);
  // Offsets follow the menu: 0 erase, 1 format, 3 start, 4 access. The verb text may differ from
  // the item's text, as "Eject" does for offset 0. Offsets or types without a text still answer
  // S_OK and leave the buffer empty.
  const struct {
    UINT Offset, Type;
    const char* Text;
  } rows[] = {
      {0, GCS_HELPTEXTA, "Erases the disc in this drive"}, {1, GCS_VERBA, "Format"},
      {3, GCS_VERBA, "Start Tovanel"},  {0, GCS_VERBA, "Eject"},
      {1, GCS_VALIDATEA, ""},           {4, GCS_HELPTEXTA, ""},
      {2, GCS_VERBA, ""},
  };
  for (const auto& row : rows) {
    char text[64] = "";
    EXPECT_EQ(S_OK, verbs->GetCommandString(row.Offset, row.Type, nullptr, text, sizeof text));
    EXPECT_STREQ(row.Text, text) << row.Offset << " " << row.Type;
  }
  WCHAR wide[8] = {};
  EXPECT_EQ(S_OK, verbs->GetCommandString(1, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(wide), 8));
  EXPECT_EQ(std::u16string(u"Format"), std::u16string(reinterpret_cast<const char16_t*>(wide)));
  // Cut to the buffer given, in characters.
  EXPECT_EQ(S_OK, verbs->GetCommandString(1, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(wide), 4));
  // The buffer still held "Format" from the call before, so reading "For" shows that three
  // characters and a closing zero were written into the four given.
  EXPECT_EQ(std::u16string(u"For"), std::u16string(reinterpret_cast<const char16_t*>(wide)));

  CMINVOKECOMMANDINFO invoke = {};
  invoke.cbSize = sizeof invoke;
  // The text is refused even though GetCommandString gives out this very word for offset 1; verbs
  // are invoked by offset alone.
  invoke.lpVerb = "Format";
  EXPECT_EQ(E_INVALIDARG, verbs->InvokeCommand(&invoke));
  // Offset 2 lies inside the range the menu claims but has no verb, and 7 lies beyond it; both are
  // refused alike.
  EXPECT_EQ(E_INVALIDARG, Invoke(verbs, 2));
  EXPECT_EQ(E_INVALIDARG, Invoke(verbs, 7));
  verbs->Release();
}

TEST_F(Extension, RequestsGoOnlyToTheApplicationsWindowFoundByClassAndTitle) {
  // Has the right title but another class, so a search by title alone could pick it.
  test::AppWindowStandIn decoy("TovanelDecoy", disc::kMainWindowTitle);
  test::AppWindowStandIn app;
  IContextMenu* verbs = MenuOfE();
  ASSERT_NE(nullptr, verbs);
  EXPECT_EQ(S_OK, Invoke(verbs, 1));
  EXPECT_EQ(S_OK, Invoke(verbs, 0));
  // The format was requested first, so once the erase request is seen the format request must be
  // in too. The two differ in message number and first parameter, 1 against 0, and both carry
  // drive 4.
  ASSERT_TRUE(app.PumpUntilSeen(0x8004, "the erase request"));
  ASSERT_EQ(1u, app.SeenOf(0x8002).size());
  EXPECT_EQ(1u, app.SeenOf(0x8002)[0].W);
  EXPECT_EQ(kDriveE, app.SeenOf(0x8002)[0].L);
  ASSERT_EQ(1u, app.SeenOf(0x8004).size());
  EXPECT_EQ(0u, app.SeenOf(0x8004)[0].W);
  EXPECT_EQ(kDriveE, app.SeenOf(0x8004)[0].L);
  // The handler asked the application for its help path when it was made.
  EXPECT_EQ(1u, app.SeenOf(0x8009).size());
  // Anything still waiting for the decoy is delivered now; without this the empty checks could
  // pass too early.
  test::AppWindowStandIn::Pump();
  EXPECT_TRUE(decoy.SeenOf(0x8002).empty());
  EXPECT_TRUE(decoy.SeenOf(0x8004).empty());
  verbs->Release();
}

TEST_F(Extension, ARequestTheApplicationCannotReceiveIsReportedAsAFailure) {
  IContextMenu* verbs = nullptr;
  {
    // The window lives only inside this block: the handler is made while it exists and is used
    // after it has gone. That must fail, not lead to the question that a handler made without the
    // application asks.
    test::AppWindowStandIn app;
    verbs = MenuOfE();
  }
  ASSERT_NE(nullptr, verbs);
  EXPECT_EQ(E_FAIL, Invoke(verbs, 1)) << "the window the handler found has gone";
  verbs->Release();
}

// The argument recorder stands in for the application in its folder.
class ExtensionStartingTheApplication : public Extension {
 protected:
  void SetUp() override {
    Extension::SetUp();
    // Program has to be set before Record is called, because the record's path is built from it. A
    // record left from an earlier run is removed, or it would pass for a new start.
    Program = test::HostPathOf(test::kAppFolder) / "Tovanel.exe";
    fs::copy_file(ARGUMENT_RECORDER_PATH, Program, fs::copy_options::overwrite_existing);
    fs::remove(Record());
  }
  void TearDown() override {
    // With an error code given, a file that cannot be removed does not throw, and the base
    // fixture's TearDown still runs.
    std::error_code ignored;
    fs::remove(Record(), ignored);
    fs::remove(Program, ignored);
    Extension::TearDown();
  }
  fs::path Record() const { return fs::path(Program.string() + ".args"); }
  // The arguments the started program received, one a line; empty when it was not started.
  std::string Arguments() {
    if (!WaitUntil([&] { return fs::exists(Record()); }, "the program's record",
                         [] { Sleep(20); }))
      return "";
    std::ifstream in(Record());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path Program;
};

TEST_F(ExtensionStartingTheApplication, WithoutTheApplicationARequestAsksToStartIt) {
  IContextMenu* verbs = MenuOfE();
  ASSERT_NE(nullptr, verbs);
  // The answer is queued before the call because the question is asked while InvokeCommand is
  // still running.
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "no", 0));
  EXPECT_EQ(S_OK, Invoke(verbs, 1));
  // That a program was not started cannot be waited for, so it gets a fixed time in which its
  // record would appear.
  Sleep(200);
  EXPECT_FALSE(fs::exists(Record())) << "declined";

  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "yes", 0));
  EXPECT_EQ(S_OK, Invoke(verbs, 1));
  // The format request passes the drive as the single character with code 4, unlike the start verb
  // below, which writes it as a digit in "/D4".
  EXPECT_EQ(std::string(1, char(kDriveE)) + "\n", Arguments());
  // Arguments waits only for the record to exist, so the old one must go before the next start.
  fs::remove(Record());

  // No answer is queued here: the start verb launches the program without asking first.
  EXPECT_EQ(S_OK, Invoke(verbs, 3));
  EXPECT_EQ("/D4\n", Arguments());

  // Without the program the user may look for it; declining leaves the verb failed.
  fs::remove(Program);
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", "no", 0));
  EXPECT_EQ(E_FAIL, Invoke(verbs, 3));
  char transcript[2048] = "";
  GuiResponderTranscript(transcript, sizeof transcript);
  EXPECT_NE(nullptr, std::strstr(transcript, "Tovanel.exe could not be started.")) << transcript;
  verbs->Release();
}

// Drive numbers are ORed, not bits: with E: (4) and M: (12) served, InstalledDrives is 12, and
// EnableMap tells E: from M: only while M: is disabled.
TEST_F(Extension, SwitchingAccessAsksFirstAndWritesTheDrivesAsTheApplicationDoes) {
  test::SetText(HKEY_CURRENT_USER, kSettingsKey, "Marker", "kept");
  test::AppWindowStandIn app;
  // Reads a value and deletes it, so each check sees only what the latest switch wrote; 0xFFFFFFFF
  // means it was absent. The drives' state does not hang on the stored EnableMap: M: still counts
  // as disabled after its value has been deleted, which is why disabling E: next writes 0.
  const auto dword = [](const char* Name) {
    HKEY key = nullptr;
    DWORD value = 0xFFFFFFFF, size = sizeof value;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegQueryValueExA(key, Name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
      RegDeleteValueA(key, Name);
      RegCloseKey(key);
    }
    return value;
  };
  // Switches the drive's access with the question answered; the access item's text after it.
  const auto switchAccess = [&](const char* Drive, const char* Caption, const char* Answer) {
    // The caption ties the answer to one question, so a switch in the wrong direction would not
    // find its answer.
    EXPECT_TRUE(GuiResponderQueueAnswer("messagebox", Caption, Answer, 0));
    IShellExtInit* init = Handler({Drive});
    IContextMenu* verbs = nullptr;
    if (init) init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&verbs));
    if (!verbs) return std::string("no menu");
    EXPECT_EQ(S_OK, Invoke(verbs, 4));
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 1, "&Open");
    verbs->QueryContextMenu(menu, 0, kFirst, kFirst + 10, CMF_NORMAL);
    // Position 4 is the access item, after Open, erase, format and start. The menu is built after
    // the switch, so its text offers the opposite of what was just done.
    const std::string text = ItemText(menu, 4);
    DestroyMenu(menu);
    verbs->Release();
    init->Release();
    return text;
  };
  const std::string disable = "caption=Disable Drive Access", enable = "caption=Enable Drive Access";

  EXPECT_EQ("&Disable Tovanel Access", switchAccess("E:\\", disable.c_str(), "no"));
  EXPECT_EQ(0xFFFFFFFFu, dword("EnableMap")) << "nothing written when declined";
  EXPECT_TRUE(app.SeenOf(0x802C).empty());

  // With M: disabled only E: is left, so EnableMap is 4, while InstalledDrives still covers both:
  // 4 | 12 is 12.
  EXPECT_EQ("&Enable Tovanel Access", switchAccess("M:\\", disable.c_str(), "yes"));
  EXPECT_EQ(4u, dword("EnableMap"));
  EXPECT_EQ(12u, dword("InstalledDrives"));
  EXPECT_EQ(1u, app.SeenOf(0x802C).size()) << "told to rescan the drives";

  EXPECT_EQ("&Enable Tovanel Access", switchAccess("E:\\", disable.c_str(), "yes"));
  EXPECT_EQ(0u, dword("EnableMap"));
  EXPECT_EQ(12u, dword("InstalledDrives"));

  // E: comes back alone and gives 4; when M: follows, 4 | 12 gives 12, the same number M: would
  // give by itself.
  EXPECT_EQ("&Disable Tovanel Access", switchAccess("E:\\", enable.c_str(), "yes"));
  EXPECT_EQ(4u, dword("EnableMap"));
  EXPECT_EQ("&Disable Tovanel Access", switchAccess("M:\\", enable.c_str(), "yes"));
  EXPECT_EQ(12u, dword("EnableMap"));
  // The count runs over the whole test: four accepted switches, and nothing for the declined one.
  EXPECT_EQ(4u, app.SeenOf(0x802C).size());
}

}  // namespace
