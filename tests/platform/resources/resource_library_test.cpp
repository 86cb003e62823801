// A resource library's table found through its module handle: resources by number and by name,
// the errors of a missing type or name, strings, menus and accelerator tables.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample_library.h"
#include "test_images.h"

namespace {

using resources_test::SampleLibrary;

// Loads resources through the library handle that the fixture opens for each test and compares
// them with what the sample script should have put there. Most tests take the library's handle,
// while some pass null to reach the running program's own table, so that the two can be told
// apart. Lookups that fail are checked by their last error as well as by their null or zero
// result. Two tests work without the fixture: one runs a separate probe program, the other reads
// the library's version block from the file on disk.
std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(SampleLibrary, FindsAResourceByNumberByNumberTextAndByName) {
  const std::vector<uint8_t> skin = FileBytes(std::string(RESOURCE_IMAGE_FOLDER) + "/" + test_images::kSkinFile);
  ASSERT_FALSE(skin.empty());
  // The three forms must lead to one entry: the number packed into the pointer, its decimal text
  // after '#', and a name whose case differs from SKIN_BY_NAME.
  for (LPCSTR name : std::vector<LPCSTR>{MAKEINTRESOURCEA(IDB_SKIN), "#167", "skin_By_Name"}) {
    // A number packed into a pointer points to no text, so printing it as a string would read an
    // invalid address.
    SCOPED_TRACE(IS_INTRESOURCE(name) ? "number" : name);
    HRSRC found = FindResourceA(Module, name, RT_BITMAP);
    ASSERT_NE(nullptr, found);
    HGLOBAL loaded = LoadResource(Module, found);
    ASSERT_NE(nullptr, loaded);
    // This has to be an assertion: the comparison below reads skin.size() bytes from the resource
    // and must not run when the resource is shorter.
    ASSERT_EQ(skin.size(), SizeofResource(Module, found));
    const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    EXPECT_EQ(skin, std::vector<uint8_t>(bytes, bytes + skin.size()));
  }
  // A named type matches ignoring case too.
  EXPECT_NE(nullptr, FindResourceA(Module, MAKEINTRESOURCEA(IDA_BUSY), "animation"));
}

// The type is looked up first and the name only within it. IDB_SKIN exists as a bitmap, so asking
// for it as RT_RCDATA gives the type error, while SKIN_BY_NAME asked for as an icon gives the name
// error. "#16x7" is not a number and must not be read as 16.
TEST_F(SampleLibrary, MissingTypeAndMissingNameAreToldApart) {
  struct Case {
    LPCSTR Name;
    LPCSTR Type;
    DWORD Error;
  } cases[] = {
      {MAKEINTRESOURCEA(IDB_SKIN), RT_RCDATA, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEA(IDB_SKIN + 1), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"#16x7", RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"NO_SUCH_SKIN", RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"SKIN_BY_NAME", RT_ICON, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared for each case, or an error left by the case before could pass for this one's.
    SetLastError(0);
    EXPECT_EQ(nullptr, FindResourceA(Module, c.Name, c.Type));
    EXPECT_EQ(c.Error, GetLastError());
  }
}

TEST_F(SampleLibrary, AResourceIsReadOnlyThroughItsOwnModule) {
  HRSRC found = FindResourceA(Module, MAKEINTRESOURCEA(IDB_SKIN), RT_BITMAP);
  ASSERT_NE(nullptr, found);
  // The test program's own table (program.rc) has no bitmaps and not the library's entries.
  EXPECT_EQ(nullptr, LoadResource(nullptr, found));
  EXPECT_EQ(ERROR_RESOURCE_DATA_NOT_FOUND, GetLastError());
  EXPECT_EQ(0u, SizeofResource(nullptr, found));
  // Removes the data error left by the calls above, so that the type error below is known to come
  // from this lookup.
  SetLastError(0);
  EXPECT_EQ(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_SKIN), RT_BITMAP));
  EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
  // A handle that is not one of the table's entries.
  EXPECT_EQ(nullptr, LoadResource(Module, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(found) + 1)));
}

// Room counts the terminator: with 7 the text "Sample" fits as 6 characters and a zero, with 1
// only the zero fits and the result is 0. String tables are stored in blocks of 16 ids, so a
// missing string may lie in a block that exists or in none, and both must give an empty text.
TEST_F(SampleLibrary, StringsComeInTheAnsiCodePageCutToTheBuffer) {
  struct Case {
    UINT Id;
    int Room;
    const char* Text;
  } cases[] = {
      {IDS_CAPTION, 64, "Sample caption"},
      {IDS_CAPTION, 7, "Sample"},
      {IDS_CAPTION, 1, ""},
      {IDS_HOLDER, 64, "Drive held by %s.\nAsk %s to finish."},
      {IDS_ACCENTED, 64, "Caf\xE9"},
      {IDS_FAR, 64, "In a block of its own"},
      {IDS_CAPTION + 3, 64, ""},  // in a block that has others
      {5000, 64, ""},             // in no block
      {70000, 64, ""},            // beyond the ids a table has
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    char buffer[64];
    // The filling shows whether LoadStringA wrote a terminator: a buffer left untouched for a
    // missing string would not compare equal to "".
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(static_cast<int>(std::strlen(c.Text)), LoadStringA(Module, c.Id, buffer, c.Room));
    EXPECT_STREQ(c.Text, buffer);
  }
  EXPECT_EQ(0, LoadStringA(Module, IDS_CAPTION, nullptr, 10));
}

// The zeroed buffer makes an item without text, or a failed call, come back as "". Texts longer
// than 63 characters would be cut.
std::string ItemText(HMENU Menu, UINT Position) {
  char text[64] = {};
  GetMenuStringA(Menu, Position, text, sizeof text, MF_BYPOSITION);
  return text;
}

TEST_F(SampleLibrary, ClassicMenuKeepsItsPopupsSeparatorsAndStates) {
  HMENU menu = LoadMenuA(Module, MAKEINTRESOURCEA(IDM_SAMPLE));
  ASSERT_NE(nullptr, menu);
  ASSERT_EQ(2, GetMenuItemCount(menu));
  EXPECT_EQ("&File", ItemText(menu, 0));
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(3, GetMenuItemCount(file));
  EXPECT_EQ(UINT(ID_FILE_OPEN), GetMenuItemID(file, 0));
  EXPECT_EQ("&Open...", ItemText(file, 0));
  EXPECT_EQ(UINT(MF_SEPARATOR), GetMenuState(file, 1, MF_BYPOSITION));
  // Asked by command through the top menu, so the search has to go down into the popup. The state
  // is compared whole: in a classic menu a grayed item has MF_GRAYED alone.
  EXPECT_EQ(UINT(MF_GRAYED), GetMenuState(menu, ID_FILE_EXIT, MF_BYCOMMAND));
  EXPECT_EQ(UINT(MF_CHECKED), GetMenuState(menu, ID_VIEW_SMALL, MF_BYCOMMAND));
  EXPECT_EQ("&Small", ItemText(menu, 1));
  // Destroying the top menu takes its popups with it, so the popup's handle is not destroyed
  // separately.
  EXPECT_TRUE(DestroyMenu(menu));
}

TEST_F(SampleLibrary, ExtendedMenuKeepsTypesAndStates) {
  HMENU menu = LoadMenuA(Module, MAKEINTRESOURCEA(IDM_SAMPLE_EX));
  ASSERT_NE(nullptr, menu);
  ASSERT_EQ(1, GetMenuItemCount(menu));
  HMENU help = GetSubMenu(menu, 0);
  ASSERT_NE(nullptr, help);
  EXPECT_EQ("&Help", ItemText(menu, 0));
  ASSERT_EQ(3, GetMenuItemCount(help));
  EXPECT_EQ(UINT(MF_DEFAULT), GetMenuState(help, ID_HELP_ABOUT, MF_BYCOMMAND));
  EXPECT_EQ(UINT(MF_SEPARATOR), GetMenuState(help, 1, MF_BYPOSITION));
  // The extended format's grayed state covers two bits, so MF_DISABLED comes along here, unlike in
  // the classic menu: 1 | 2 | 8 = 0xB.
  EXPECT_EQ(UINT(MF_GRAYED | MF_DISABLED | MF_CHECKED), GetMenuState(help, ID_HELP_OLD, MF_BYCOMMAND));
  EXPECT_EQ("&Old", ItemText(help, 2));
  EXPECT_TRUE(DestroyMenu(menu));
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadMenuA(Module, MAKEINTRESOURCEA(IDM_SAMPLE + 50)));
  EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
}

TEST_F(SampleLibrary, AcceleratorTableHoldsEveryEntryWithItsKeysAndFlags) {
  HACCEL table = LoadAcceleratorsA(Module, MAKEINTRESOURCEA(IDR_ACCELERATORS));
  ASSERT_NE(nullptr, table);
  // With no destination the call returns the number of entries, which the array below is sized
  // for.
  ASSERT_EQ(4, CopyAcceleratorTableA(table, nullptr, 0));
  ACCEL entries[4] = {};
  ASSERT_EQ(4, CopyAcceleratorTableA(table, entries, 4));
  const ACCEL expected[] = {
      {FVIRTKEY, VK_F1, ID_HELP_ABOUT},
      {FVIRTKEY | FCONTROL | FNOINVERT, 'O', ID_FILE_OPEN},
      {0, 'X' - '@', ID_FILE_EXIT},  // "^X": the control character
      {FALT, 's', ID_VIEW_SMALL},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].fVirt, entries[i].fVirt);
    EXPECT_EQ(expected[i].key, entries[i].key);
    EXPECT_EQ(expected[i].cmd, entries[i].cmd);
  }
  // The result is the number of entries copied, limited by the room given, not the size of the
  // table.
  EXPECT_EQ(1, CopyAcceleratorTableA(table, entries, 1));
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  // A destroyed handle must be recognised as such: the second destroy fails and a copy from it
  // yields 0 entries.
  EXPECT_FALSE(DestroyAcceleratorTable(table));
  EXPECT_EQ(0, CopyAcceleratorTableA(table, nullptr, 0));
}

TEST_F(SampleLibrary, TheProgramsOwnResourcesComeThroughItsHandle) {
  char text[64] = {};
  EXPECT_EQ(23, LoadStringA(nullptr, IDS_PROGRAM, text, sizeof text));
  EXPECT_STREQ("From the program itself", text);
  EXPECT_EQ(23, LoadStringA(GetModuleHandleA(nullptr), IDS_PROGRAM, text, sizeof text));
  // Neither table answers for the other.
  EXPECT_EQ(0, LoadStringA(Module, IDS_PROGRAM, text, sizeof text));
  EXPECT_EQ(0, LoadStringA(nullptr, IDS_CAPTION, text, sizeof text));
}

TEST(ResourceTables, AProgramIsNotAnsweredFromALibraryItLinks) {
  // The value is a wait status, 0 only if the probe ran and exited with 0. An entry found (exit
  // 1), a different error (exit 2) and a hang ended by timeout all give something else.
  EXPECT_EQ(0, std::system("timeout 60 " TABLE_PROBE_PATH));
}

TEST(VersionOfAResourceLibrary, ComesFromItsScript) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(SAMPLE_RESOURCES_PATH, &handle);
  ASSERT_NE(0u, size);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(SAMPLE_RESOURCES_PATH, handle, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query points into block instead of copying, so block has to outlive fixed and the
  // values read below.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ((8u << 16) | 0u, fixed->dwFileVersionMS);
  EXPECT_EQ((1u << 16) | 5u, fixed->dwFileVersionLS);
  EXPECT_EQ(8u << 16, fixed->dwProductVersionMS);
  EXPECT_EQ(0u, fixed->dwProductVersionLS);
  EXPECT_EQ(VFT_DLL, fixed->dwFileType);
  struct Text {
    const char* Key;
    const char* Value;
  } texts[] = {{"FileVersion", "8, 0, 1, 5"},
               {"ProductVersion", "8.0.0.0"},  // from PRODUCTVERSION, as the script gives no text
               {"CompanyName", "Sample Company"},
               {"ProductName", "Sample Resources"}};
  for (const Text& t : texts) {
    // The middle part of the path is the language and code page in hex: 0409 is U.S. English, 04b0
    // is 1200, UTF-16.
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + t.Key;
    LPVOID value = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), &value, &length)) << t.Key;
    EXPECT_STREQ(t.Value, static_cast<const char*>(value));
  }
}

}  // namespace
