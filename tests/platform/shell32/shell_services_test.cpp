// The shell's other services as programs call them: special folders in the machine's profile and
// their item lists, change notification, starting programs and opening documents, dropped-file
// blocks and file information.
#include <gtest/gtest.h>
#include <windows.h>
#include <wait_until.h>
#include <shell32/change_notify.h>
#include <shell32/drop_files.h>
#include <shell32/file_info.h>
#include <shell32/item_lists.h>
#include <shell32/shell_execute.h>
#include <shell32/shell_folders.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "machine_files.h"

namespace fs = std::filesystem;

namespace {

constexpr char kShellRecord[] = "C:\\WINDOWS\\Shell.log";

// The shell's record from now on.
class ShellServices : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    DeleteFileA(kShellRecord);
  }
  static std::string Recorded() {
    const std::string text = test::ReadText(kShellRecord);
    return text == "<missing>" ? std::string() : text;
  }
};

TEST_F(ShellServices, SpecialFoldersLieInTheMachinesProfile) {
  char user[64] = {};
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  const std::string profile = std::string("C:\\Documents and Settings\\") + user;
  char path[MAX_PATH];
  // Made on request, with the folders above it.
  ASSERT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path));
  EXPECT_EQ(profile + "\\Local Settings\\Application Data", path);
  EXPECT_TRUE(test::Exists(path));
  WCHAR wide[MAX_PATH];
  ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, wide));
  EXPECT_EQ(u"C:\\WINDOWS", std::u16string(wide));
  // Not there and not asked to make it: the path, and S_FALSE to say it is missing.
  EXPECT_EQ(S_FALSE, SHGetFolderPathA(nullptr, CSIDL_STARTUP, nullptr, 0, path));
  EXPECT_EQ(profile + "\\Start Menu\\Programs\\Startup", path);
  // My Computer has no path; an unknown folder neither.
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, CSIDL_DRIVES, nullptr, 0, path));
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, path));
  EXPECT_STREQ("", path);
}

// Programs that read the user's Shell Folders key find the folders the shell answers.
TEST_F(ShellServices, TheUsersShellFoldersKeyNamesTheShellsFolders) {
  const struct {
    const char* Value;
    int Folder;
  } folders[] = {{"Sendto", CSIDL_SENDTO}, {"CD Burning", CSIDL_CDBURN_AREA}, {"Local AppData", CSIDL_LOCAL_APPDATA}};
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER,
                                         "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                                         KEY_READ, &key));
  for (const auto& f : folders) {
    char shell[MAX_PATH], named[MAX_PATH] = {};
    DWORD type = 0, size = sizeof named;
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, f.Folder, nullptr, 0, shell))) << f.Value;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, f.Value, nullptr, &type, reinterpret_cast<BYTE*>(named), &size))
        << f.Value;
    EXPECT_EQ(DWORD(REG_SZ), type) << f.Value;
    EXPECT_STREQ(shell, named) << f.Value;
  }
  RegCloseKey(key);
}

TEST_F(ShellServices, ItemListsNameFoldersAndReachTheChangeRecord) {
  LPITEMIDLIST drives = nullptr, windows = nullptr;
  ASSERT_EQ(S_OK, SHGetFolderLocation(nullptr, CSIDL_DRIVES, nullptr, 0, &drives));
  ASSERT_EQ(S_OK, SHGetFolderLocation(nullptr, CSIDL_WINDOWS, nullptr, 0, &windows));
  char path[MAX_PATH];
  EXPECT_FALSE(SHGetPathFromIDListA(drives, path));
  ASSERT_TRUE(SHGetPathFromIDListA(windows, path));
  EXPECT_STREQ("C:\\WINDOWS", path);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, drives, nullptr);
  SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHA, "M:\\new", nullptr);
  EXPECT_EQ("SHChangeNotify 0x00001000 ::17\r\nSHChangeNotify 0x00000008 M:\\new\r\n", Recorded());
  // Freed through the shell's allocator, as the programs free them.
  LPMALLOC allocator = nullptr;
  ASSERT_EQ(S_OK, SHGetMalloc(&allocator));
  allocator->Free(drives);
  allocator->Release();
  ILFree(windows);
  // A list not made here is no path.
  const BYTE foreign[] = {3, 0, 'X', 0, 0};
  EXPECT_FALSE(SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(foreign), path));
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
}

TEST_F(ShellServices, ProgramsStartAndDocumentsAndFoldersAreRecorded) {
  const fs::path folder = fs::path(test::TestMachine()) / "drive_c" / "Program Files" / "Tester";
  fs::create_directories(folder);
  fs::copy_file(TEST_PROGRAM_PATH, folder / "tester.exe", fs::copy_options::overwrite_existing);
  const fs::path said = fs::path(test::TestMachine()).parent_path() / "said.txt";
  fs::remove(said);
  const auto answer = [](LPCSTR File, LPCSTR Parameters) {
    return reinterpret_cast<ULONG_PTR>(ShellExecuteA(nullptr, "open", File, Parameters, nullptr, 1));
  };
  const std::string parameters = "command-line " + said.string();
  EXPECT_GT(answer("C:\\Program Files\\Tester\\tester.exe", parameters.c_str()), 32u);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(said) && fs::file_size(said) > 0; }, "the started program's line"));
  std::stringstream line;
  line << std::ifstream(said).rdbuf();
  EXPECT_EQ("\"C:\\Program Files\\Tester\\tester.exe\" " + parameters, line.str());
  // A document is opened by nothing yet: recorded, and a success.
  ASSERT_TRUE(test::WriteText("C:\\Program Files\\Tester\\FileList.XML", "<list/>"));
  EXPECT_GT(answer("C:\\Program Files\\Tester\\FileList.XML", nullptr), 32u);
  EXPECT_EQ("ShellExecute open document C:\\Program Files\\Tester\\FileList.XML\r\n", Recorded());
  // A folder (a drive's root, as the application opens a disc) waits for the stand-in shell:
  // recorded too.
  EXPECT_GT(answer("C:\\", nullptr), 32u);
  EXPECT_EQ("ShellExecute open document C:\\Program Files\\Tester\\FileList.XML\r\n"
            "ShellExecute open folder C:\\\r\n",
            Recorded());
  // An empty or missing file fails quietly.
  EXPECT_EQ(ULONG_PTR(SE_ERR_FNF), answer("", nullptr));
  EXPECT_EQ(ULONG_PTR(SE_ERR_FNF), answer(nullptr, nullptr));
  EXPECT_EQ(ULONG_PTR(SE_ERR_FNF), answer("C:\\Program Files\\Tester\\none.exe", nullptr));
  fs::remove_all(folder);
}

// A drop block with Names after its header, 8-bit or wide; Cut bytes taken off its end.
HDROP MakeDrop(const std::vector<std::string>& Names, bool Wide, DWORD Offset = sizeof(DROPFILES), size_t Cut = 0) {
  std::vector<BYTE> names;
  for (const std::string& name : Names) {
    for (char c : name) {
      names.push_back(static_cast<BYTE>(c));
      if (Wide) names.push_back(0);
    }
    names.insert(names.end(), Wide ? 2 : 1, 0);
  }
  names.insert(names.end(), Wide ? 2 : 1, 0);
  const size_t size = sizeof(DROPFILES) + names.size() - Cut;
  HGLOBAL block = GlobalAlloc(GHND, size);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  DROPFILES header = {};
  header.pFiles = Offset;
  header.fWide = Wide;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, names.data(), names.size() - Cut);
  GlobalUnlock(block);
  return static_cast<HDROP>(block);
}

TEST(DroppedFiles, NamesReadWithinTheBlock) {
  for (bool wide : {false, true}) {
    HDROP drop = MakeDrop({"C:\\a.txt", "M:\\folder"}, wide);
    EXPECT_EQ(2u, DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0)) << wide;
    EXPECT_EQ(9u, DragQueryFileA(drop, 1, nullptr, 0));
    char name[MAX_PATH];
    EXPECT_EQ(8u, DragQueryFileA(drop, 0, name, sizeof name));
    EXPECT_STREQ("C:\\a.txt", name);
    // Cut to the buffer, still terminated.
    EXPECT_EQ(3u, DragQueryFileA(drop, 1, name, 4));
    EXPECT_STREQ("M:\\", name);
    EXPECT_EQ(0u, DragQueryFileA(drop, 2, name, sizeof name));
    DragFinish(drop);
  }
  // Malformed blocks give nothing: names beyond the block, a list without its end.
  struct Case {
    const char* What;
    DWORD Offset;
    size_t Cut;
  } cases[] = {{"names past the end", 4096, 0}, {"names inside the header", 4, 0}, {"list not closed", 20, 1},
               {"last name not ended", 20, 2}};
  for (const Case& c : cases) {
    HDROP drop = MakeDrop({"C:\\a.txt"}, false, c.Offset, c.Cut);
    EXPECT_EQ(0u, DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0)) << c.What;
    DragFinish(drop);
  }
  EXPECT_EQ(0u, DragQueryFileA(nullptr, 0xFFFFFFFF, nullptr, 0));
}

TEST_F(ShellServices, FileInformationNamesAndTypes) {
  ASSERT_TRUE(test::WriteText("C:\\WINDOWS\\notes.txt", "x"));
  SHFILEINFOA info;
  ASSERT_NE(0u, SHGetFileInfoA("C:\\WINDOWS\\notes.txt", 0, &info, sizeof info, SHGFI_DISPLAYNAME | SHGFI_TYPENAME));
  EXPECT_STREQ("notes.txt", info.szDisplayName);
  EXPECT_STREQ("TXT File", info.szTypeName);
  ASSERT_NE(0u, SHGetFileInfoA("C:\\", 0, &info, sizeof info, SHGFI_DISPLAYNAME | SHGFI_TYPENAME));
  EXPECT_STREQ("C:", info.szDisplayName);
  EXPECT_STREQ("File Folder", info.szTypeName);
  // Missing files, and icons (there are none yet), answer 0.
  EXPECT_EQ(0u, SHGetFileInfoA("C:\\WINDOWS\\none.txt", 0, &info, sizeof info, SHGFI_TYPENAME));
  EXPECT_EQ(0u, SHGetFileInfoA("C:\\WINDOWS\\notes.txt", 0, &info, sizeof info, SHGFI_ICON));
  EXPECT_EQ(nullptr, info.hIcon);
  DeleteFileA("C:\\WINDOWS\\notes.txt");
}

}  // namespace
