// The stand-in shell with an extension registered in the machine as an installer registers one:
// its items in a drive's context menu (help texts, the pick carried out by it), its page in the
// place of the General page, a right-drag drop it takes over (the copy of its stand-in folder
// held back by its copy hook) or leaves to the shell, and files copied and cut through the
// clipboard as programs read them.
#include <gtest/gtest.h>
#include <com/data_object.h>
#include <shell32/drop_files.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "stand_in_shell.h"

namespace {

namespace fs = std::filesystem;

constexpr char kExtensionName[] = "TestShellExtension.dll";

class ShellWithExtension : public test::StandInShell {
 protected:
  void SetUp() override {
    StandInShell::SetUp();
    const fs::path driveC = fs::path(std::getenv("ZEV_MACHINE")) / "drive_c";
    Copy_ = driveC / "WINDOWS" / "system32" / kExtensionName;
    fs::copy_file(TEST_SHELL_EXTENSION_PATH, Copy_, fs::copy_options::overwrite_existing);
    Extension_ = LoadLibraryA(kExtensionName);
    ASSERT_NE(nullptr, Extension_) << GetLastError();
    ASSERT_EQ(S_OK, Call("DllRegisterServer"));
    // A work folder: a file and two folders to drop onto, one the extension takes drops over.
    const std::string name = "SHELLEXT" + std::to_string(getpid());
    Host_ = driveC / name;
    fs::create_directories(Host_ / "Disc");
    fs::create_directories(Host_ / "Plain");
    std::ofstream(Host_ / "A.TXT") << "abc";
    Work = "C:\\" + name;
    ClearClipboard();
  }
  void TearDown() override {
    if (Extension_) {
      Call("DllUnregisterServer");
      FreeLibrary(Extension_);
    }
    StandInShell::TearDown();
    ClearClipboard();
    std::error_code ignored;
    fs::remove_all(Host_, ignored);
    fs::remove(Copy_, ignored);
  }
  HRESULT Call(const char* Export) {
    auto call = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(Extension_, Export)));
    return call ? call() : E_FAIL;
  }
  static void ClearClipboard() {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  bool InWork(const std::string& Relative) const { return fs::exists(Host_ / Relative); }
  bool EmptyInWork(const std::string& Relative) const { return fs::is_empty(Host_ / Relative); }

  std::string Work;  // the work folder as the machine names it

 private:
  HMODULE Extension_ = nullptr;
  fs::path Copy_, Host_;
};

TEST_F(ShellWithExtension, ADrivesMenuHasTheExtensionsItemsAfterOpenAndItsPickIsCarriedOutByIt) {
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Test Erase"));
  ASSERT_EQ("ok\n", Ask("answer messagebox|*|yes"));
  EXPECT_EQ(
      "ext: init folder=- items=C:\\\n"
      "ext: query index=1 first=1\n"
      "item 28673 \"&Open\"\n"
      "item 1 \"Test &Erase\" help=\"Erases the disc\"\n"
      "item 2 \"Test &Format\" grayed help=\"Formats the disc\"\n"
      "separator\n"
      "item 28675 \"&Copy\"\n"
      "item 28676 \"&Paste\" grayed\n"
      "separator\n"
      "item 28677 \"P&roperties\"\n"
      "picked 1\n"
      "ext: invoke 0\n"
      "ext: erase yes\n"
      "invoked 0x00000000\n"
      "ok\n",
      Ask("menu C:\\"));

  // The extension serves drives only: a folder's menu is the shell's, and its Open lists it.
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Open"));
  EXPECT_EQ(
      "item 28673 \"&Open\"\n"
      "separator\n"
      "item 28674 \"Cu&t\"\n"
      "item 28675 \"&Copy\"\n"
      "item 28676 \"&Paste\" grayed\n"
      "separator\n"
      "item 28677 \"P&roperties\"\n"
      "picked 28673\n"
      "folder Disc\n"
      "folder Plain\n"
      "file A.TXT 3\n"
      "ok\n",
      Ask("menu " + Work));
  // A file's menu has no Open; unanswered, the menu is dismissed.
  EXPECT_EQ(
      "item 28674 \"Cu&t\"\n"
      "item 28675 \"&Copy\"\n"
      "separator\n"
      "item 28677 \"P&roperties\"\n"
      "dismissed\n"
      "ok\n",
      Ask("menu " + Work + "\\A.TXT"));
  EXPECT_EQ("error: no item \"C:\\NOWHERE\"\n", Ask("menu C:\\NOWHERE"));
  EXPECT_EQ("error: menu PATH[|PATH...]\n", Ask("menu " + Work + "|"));
}

TEST_F(ShellWithExtension, TheExtensionsPageTakesTheGeneralPagesPlaceAndIsApplied) {
  ASSERT_EQ("ok\n", Ask("answer propertysheet|*|set 201 \"Backup\"; press IDOK"));
  EXPECT_EQ(
      "ext: init folder=- items=C:\\\n"
      "ext: pages\n"
      "ext: page init C\n"
      "ext: apply \"Backup\"\n"
      "applied\n"
      "ok\n",
      Ask("properties C:\\"));
  // A folder's sheet is the General page alone.
  ASSERT_EQ("ok\n", Ask("answer propertysheet|*|press IDCANCEL"));
  EXPECT_EQ("not applied\nok\n", Ask("properties " + Work));
  EXPECT_EQ(
      "propertysheet|0|C:\\ Properties|Test Disc|set 201 \"Backup\"; press IDOK\n"
      "propertysheet|0|" + Work + " Properties|General|press IDCANCEL\n"
      "ok\n",
      Ask("transcript"));
  EXPECT_EQ("error: no item \"C:\\NOWHERE\"\n", Ask("properties C:\\NOWHERE"));
}

TEST_F(ShellWithExtension, ADropTheExtensionTakesOverIsHeldBackByItsCopyHook) {
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Copy Here"));
  const std::string file = Work + "\\A.TXT";
  EXPECT_EQ(
      "ext: init folder=" + Work + "\\Disc items=" + file + "\n"
      "ext: took over " + file + "\n"
      "item 28678 \"&Copy Here\"\n"
      "item 28679 \"&Move Here\"\n"
      "separator\n"
      "item 28680 \"Cancel\"\n"
      "picked 28678\n"
      "ext: hook 2 C:\\~EXTDROP -> " + Work + "\\Disc\\~EXTDROP\n"
      "ext: handed on " + file + "\n"
      "copied 1, some held back by a copy hook\n"
      "ok\n",
      Ask("drop " + Work + "\\Disc|" + file));
  EXPECT_TRUE(EmptyInWork("Disc"));
  EXPECT_TRUE(InWork("A.TXT"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\~EXTDROP")) << "the hook removed its stand-in";
}

TEST_F(ShellWithExtension, ADropTheExtensionLeavesIsMovedByTheShell) {
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Move Here"));
  const std::string file = Work + "\\A.TXT";
  EXPECT_EQ(
      "ext: init folder=" + Work + "\\Plain items=" + file + "\n"
      "ext: query index=2 first=1\n"
      "item 28678 \"&Copy Here\"\n"
      "item 28679 \"&Move Here\"\n"
      "item 1 \"Test &Link Here\"\n"
      "separator\n"
      "item 28680 \"Cancel\"\n"
      "picked 28679\n"
      "moved 1\n"
      "ok\n",
      Ask("drop " + Work + "\\Plain|" + file));
  EXPECT_TRUE(InWork("Plain/A.TXT"));
  EXPECT_FALSE(InWork("A.TXT"));

  EXPECT_EQ("error: cannot drop onto \"" + Work + "\\Plain\\A.TXT\"\n", Ask("drop " + Work + "\\Plain\\A.TXT|" + Work));
  EXPECT_EQ("error: drop FOLDER|PATH[|PATH...]\n", Ask("drop " + Work));
}

// What a program pasting files reads: the names and whether they are to be moved.
void ExpectClipboardFiles(const std::string& Name, DWORD Effect) {
  IDataObject* clipboard = nullptr;
  ASSERT_EQ(S_OK, OleGetClipboard(&clipboard));
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  ASSERT_EQ(S_OK, clipboard->GetData(&format, &medium));
  char name[MAX_PATH] = "";
  EXPECT_EQ(1u, DragQueryFileA(static_cast<HDROP>(medium.hGlobal), 0xFFFFFFFFu, nullptr, 0));
  DragQueryFileA(static_cast<HDROP>(medium.hGlobal), 0, name, sizeof name);
  EXPECT_EQ(Name, name);
  ReleaseStgMedium(&medium);
  format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Preferred DropEffect"));
  ASSERT_EQ(S_OK, clipboard->GetData(&format, &medium));
  DWORD effect = 0;
  std::memcpy(&effect, GlobalLock(medium.hGlobal), sizeof effect);
  GlobalUnlock(medium.hGlobal);
  EXPECT_EQ(Effect, effect);
  ReleaseStgMedium(&medium);
  clipboard->Release();
}

TEST_F(ShellWithExtension, FilesCopiedAndCutThroughTheClipboardArePastedIntoAFolder) {
  const std::string file = Work + "\\A.TXT";
  EXPECT_EQ("error: the clipboard holds no files\n", Ask("paste " + Work + "\\Plain"));
  ASSERT_EQ("ok\n", Ask("copy " + file));
  ExpectClipboardFiles(file, 1);
  EXPECT_EQ("copied 1\nok\n", Ask("paste " + Work + "\\Plain"));
  EXPECT_TRUE(InWork("Plain/A.TXT"));
  EXPECT_TRUE(InWork("A.TXT"));

  // Through the menu: Cut, then a move that empties the clipboard.
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Cut"));
  const std::string cut = Ask("menu " + file);
  EXPECT_NE(std::string::npos, cut.find("picked 28674\nok\n")) << cut;
  ExpectClipboardFiles(file, 2);
  EXPECT_EQ("moved 1\nok\n", Ask("paste " + Work + "\\Disc"));
  EXPECT_TRUE(InWork("Disc/A.TXT"));
  EXPECT_FALSE(InWork("A.TXT"));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
}

}  // namespace
