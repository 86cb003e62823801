// The shell's own classes created by class id on a machine as the host installs it (the library
// in system32, its classes registered): shell links saved and read back through IPersistFile,
// and the progress dialog's record.
#include <gtest/gtest.h>
#include <windows.h>
#include <com/com.h>
#include <shell32/progress_dialog.h>
#include <shell32/shell_link.h>

#include <string>

#include "machine_environment.h"
#include "machine_files.h"


namespace {

constexpr char kShellRecord[] = "C:\\WINDOWS\\Shell.log";

class ShellObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
  }
  void TearDown() override { CoUninitialize(); }
  // Asked of the library the classes were created from: the machine's, not the one linked here.
  static HRESULT DllCanUnloadNow() {
    HMODULE system = GetModuleHandleA("C:\\WINDOWS\\system32\\Shell32.dll");
    auto canUnload = system ? reinterpret_cast<HRESULT (*)()>(
                                  reinterpret_cast<void (*)()>(GetProcAddress(system, "DllCanUnloadNow")))
                            : nullptr;
    return canUnload ? canUnload() : E_FAIL;
  }
  template <typename Interface>
  static Interface* Create(const CLSID& Class, const IID& Iid) {
    Interface* made = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, Iid, reinterpret_cast<void**>(&made)));
    return made;
  }
};

TEST_F(ShellObjects, LinkSavedAndReadBack) {
  IShellLinkA* link = Create<IShellLinkA>(CLSID_ShellLink, IID_IShellLinkA);
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(S_OK, link->SetPath("E:\\"));
  EXPECT_EQ(S_OK, link->SetWorkingDirectory("E:\\"));
  EXPECT_EQ(S_OK, link->SetDescription("Disc in E"));
  EXPECT_EQ(S_OK, link->SetIconLocation("C:\\Program Files\\send.ico", 0));
  // A line break would split the saved file: refused, the old value kept.
  EXPECT_EQ(E_INVALIDARG, link->SetDescription("two\r\nlines"));
  IPersistFile* file = nullptr;
  ASSERT_EQ(S_OK, link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
  EXPECT_EQ(S_OK, file->IsDirty());
  ASSERT_EQ(S_OK, file->Save(u"C:\\WINDOWS\\Disc in E.lnk", TRUE));
  EXPECT_EQ(S_FALSE, file->IsDirty());
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  file->Release();
  link->Release();

  IPersistFile* reader = Create<IPersistFile>(CLSID_ShellLink, IID_IPersistFile);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(S_OK, reader->Load(u"C:\\WINDOWS\\Disc in E.lnk", 0));
  IShellLinkA* loaded = nullptr;
  ASSERT_EQ(S_OK, reader->QueryInterface(IID_IShellLinkA, reinterpret_cast<void**>(&loaded)));
  char text[MAX_PATH];
  int icon = -1;
  EXPECT_EQ(S_OK, loaded->GetPath(text, sizeof text, nullptr, 0));
  EXPECT_STREQ("E:\\", text);
  EXPECT_EQ(S_OK, loaded->GetDescription(text, sizeof text));
  EXPECT_STREQ("Disc in E", text);
  EXPECT_EQ(S_OK, loaded->GetIconLocation(text, sizeof text, &icon));
  EXPECT_STREQ("C:\\Program Files\\send.ico", text);
  EXPECT_EQ(0, icon);
  // A file that is no link, and a missing one, load nothing and keep what was loaded.
  ASSERT_TRUE(test::WriteText("C:\\WINDOWS\\not a link.lnk", "MZ\x90\x00 not text"));
  EXPECT_EQ(E_FAIL, reader->Load(u"C:\\WINDOWS\\not a link.lnk", 0));
  EXPECT_TRUE(FAILED(reader->Load(u"C:\\WINDOWS\\none.lnk", 0)));
  EXPECT_EQ(S_OK, loaded->GetPath(text, sizeof text, nullptr, 0));
  EXPECT_STREQ("E:\\", text);
  loaded->Release();
  reader->Release();
  DeleteFileA("C:\\WINDOWS\\Disc in E.lnk");
  DeleteFileA("C:\\WINDOWS\\not a link.lnk");
}

TEST_F(ShellObjects, ProgressDialogRecordsWhatItShows) {
  DeleteFileA(kShellRecord);
  IProgressDialog* progress = Create<IProgressDialog>(CLSID_ProgressDialog, IID_IProgressDialog);
  ASSERT_NE(nullptr, progress);
  EXPECT_EQ(S_OK, progress->SetTitle(u"Copying"));
  EXPECT_EQ(S_OK, progress->StartProgressDialog(nullptr, nullptr, PROGDLG_NORMAL, nullptr));
  EXPECT_EQ(E_UNEXPECTED, progress->StartProgressDialog(nullptr, nullptr, PROGDLG_NORMAL, nullptr));
  EXPECT_EQ(S_OK, progress->SetLine(1, u"disc 2 of 3", FALSE, nullptr));
  EXPECT_EQ(E_INVALIDARG, progress->SetLine(4, u"no such line", FALSE, nullptr));
  EXPECT_EQ(S_OK, progress->SetProgress(5, 3));
  EXPECT_FALSE(progress->HasUserCancelled());
  EXPECT_EQ(S_OK, progress->StopProgressDialog());
  EXPECT_EQ(E_UNEXPECTED, progress->StopProgressDialog());
  progress->Release();
  EXPECT_EQ("Progress start Copying\r\nProgress line 1 disc 2 of 3\r\nProgress stop\r\n", test::ReadText(kShellRecord));
  // Nothing of the library is in use any more.
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

}  // namespace
