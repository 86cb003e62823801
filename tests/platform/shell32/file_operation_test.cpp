// The shell's file operations as programs run them: a folder copied onto the formatted volume
// M: that the file-system core serves, with the registered copy hook asked first and able to
// refuse a folder or end the whole operation; and the operations' errors.
#include <gtest/gtest.h>
#include <windows.h>
#include <shell32/file_operation.h>

#include <string>

#include "machine_files.h"
#include "server_in_machine.h"

namespace {

// A folder "C:\ShellOp\<name>" with a file and a subfolder with a file.
std::string MakeFolder(const std::string& Name) {
  const std::string folder = "C:\\ShellOp\\" + Name;
  CreateDirectoryA("C:\\ShellOp", nullptr);
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  CreateDirectoryA((folder + "\\inner").c_str(), nullptr);
  EXPECT_TRUE(test::WriteText(folder + "\\top.txt", "top of " + Name));
  EXPECT_TRUE(test::WriteText(folder + "\\inner\\deep.txt", "deep in " + Name));
  return folder;
}

class FileOperation : public test::ServerInMachine {
 protected:
  void SetUp() override {
    ServerInMachine::SetUp();
    HookCalls();  // what earlier tests left
  }
  void TearDown() override {
    for (const char* tree : {"C:\\ShellOp", "M:\\ShellDest"}) {
      SHFILEOPSTRUCTA clean = {};
      clean.wFunc = FO_DELETE;
      const std::string from = std::string(tree) + '\0';
      clean.pFrom = from.c_str();
      if (test::Exists(tree)) SHFileOperationA(&clean);
    }
    ServerInMachine::TearDown();
  }
  // The hook's calls since the last look.
  std::string HookCalls() {
    auto calls = reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(Server_, "TestCopyHookCalls")));
    return calls ? calls() : "<no hook>";
  }
  static int Run(UINT Operation, const std::string& From, const std::string& To, FILEOP_FLAGS Flags = 0,
                 BOOL* Aborted = nullptr) {
    SHFILEOPSTRUCTA op = {};
    op.wFunc = Operation;
    const std::string from = From + '\0', to = To + '\0';
    op.pFrom = from.c_str();
    op.pTo = To.empty() ? nullptr : to.c_str();
    op.fFlags = Flags | FOF_NOCONFIRMATION;
    const int result = SHFileOperationA(&op);
    if (Aborted) *Aborted = op.fAnyOperationsAborted;
    return result;
  }
};

TEST_F(FileOperation, CopiesAFolderOntoTheFormattedVolumeAskingTheHook) {
  const std::string album = MakeFolder("album");
  ASSERT_TRUE(CreateDirectoryA("M:\\ShellDest", nullptr)) << GetLastError();
  BOOL aborted = TRUE;
  ASSERT_EQ(0, Run(FO_COPY, album, "M:\\ShellDest", 0, &aborted));
  EXPECT_FALSE(aborted);
  EXPECT_EQ("top of album", test::ReadText("M:\\ShellDest\\album\\top.txt"));
  EXPECT_EQ("deep in album", test::ReadText("M:\\ShellDest\\album\\inner\\deep.txt"));
  // Asked once, for the folder, before it was copied.
  EXPECT_EQ("2 C:\\ShellOp\\album -> M:\\ShellDest\\album\n", HookCalls());
  // The source is still there after a copy.
  EXPECT_TRUE(test::Exists(album + "\\inner\\deep.txt"));
}

TEST_F(FileOperation, HookRefusesOneFolderOrEndsTheOperation) {
  const std::string refused = MakeFolder("refuse_me"), kept = MakeFolder("kept"), cancel = MakeFolder("cancel_all");
  ASSERT_TRUE(CreateDirectoryA("M:\\ShellDest", nullptr)) << GetLastError();
  // IDNO skips that folder only: the operation goes on and reports the skip.
  BOOL aborted = FALSE;
  EXPECT_EQ(0, Run(FO_COPY, refused + '\0' + kept, "M:\\ShellDest", 0, &aborted));
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(test::Exists("M:\\ShellDest\\refuse_me"));
  EXPECT_EQ("top of kept", test::ReadText("M:\\ShellDest\\kept\\top.txt"));
  // IDCANCEL ends it: what came after the cancelled folder is not moved either.
  HookCalls();
  EXPECT_EQ(int(ERROR_CANCELLED), Run(FO_MOVE, cancel + '\0' + kept, "M:\\ShellDest\\moved", 0, &aborted));
  EXPECT_TRUE(aborted);
  EXPECT_EQ("1 C:\\ShellOp\\cancel_all -> M:\\ShellDest\\moved\\cancel_all\n", HookCalls());
  EXPECT_TRUE(test::Exists(cancel + "\\top.txt"));
  EXPECT_TRUE(test::Exists(kept + "\\top.txt"));
  EXPECT_FALSE(test::Exists("M:\\ShellDest\\moved\\kept"));
}

TEST_F(FileOperation, MoveAcrossDrivesRenameAndDelete) {
  const std::string album = MakeFolder("album");
  // Onto a name that does not exist yet: the folder arrives under that name.
  ASSERT_EQ(0, Run(FO_MOVE, album, "M:\\ShellDest"));
  EXPECT_EQ("deep in album", test::ReadText("M:\\ShellDest\\inner\\deep.txt"));
  EXPECT_FALSE(test::Exists(album));
  ASSERT_EQ(0, Run(FO_RENAME, "M:\\ShellDest\\top.txt", "M:\\ShellDest\\renamed.txt"));
  EXPECT_EQ("top of album", test::ReadText("M:\\ShellDest\\renamed.txt"));
  ASSERT_EQ(0, Run(FO_DELETE, "M:\\ShellDest\\inner", ""));
  EXPECT_FALSE(test::Exists("M:\\ShellDest\\inner"));
  // The hook was asked for each folder operation, with its operation code.
  EXPECT_EQ("1 C:\\ShellOp\\album -> M:\\ShellDest\n3 M:\\ShellDest\\inner -> \n", HookCalls());
}

TEST_F(FileOperation, WildcardsAndRenameOnCollision) {
  const std::string album = MakeFolder("album");
  ASSERT_EQ(0, Run(FO_COPY, album + "\\*.*", "M:\\ShellDest", FOF_FILESONLY));
  EXPECT_EQ("top of album", test::ReadText("M:\\ShellDest\\top.txt"));
  EXPECT_FALSE(test::Exists("M:\\ShellDest\\inner"));
  ASSERT_EQ(0, Run(FO_COPY, album + "\\top.txt", "M:\\ShellDest", FOF_RENAMEONCOLLISION));
  ASSERT_EQ(0, Run(FO_COPY, album + "\\top.txt", "M:\\ShellDest", FOF_RENAMEONCOLLISION));
  EXPECT_EQ("top of album", test::ReadText("M:\\ShellDest\\Copy of top.txt"));
  EXPECT_EQ("top of album", test::ReadText("M:\\ShellDest\\Copy (2) of top.txt"));
}

TEST_F(FileOperation, RefusesWhatItCannotDoAndLosesNothing) {
  const std::string album = MakeFolder("album");
  struct Case {
    const char* What;
    UINT Operation;
    std::string From, To;
    int Expected;
  } cases[] = {
      {"no such source", FO_COPY, "C:\\ShellOp\\missing", "M:\\", ERROR_FILE_NOT_FOUND},
      {"a folder into itself", FO_COPY, album, album + "\\inner", ERROR_INVALID_PARAMETER},
      {"a folder moved into itself", FO_MOVE, album, album + "\\inner\\x", ERROR_INVALID_PARAMETER},
      {"a file onto itself", FO_MOVE, album + "\\top.txt", album + "\\top.txt", ERROR_INVALID_PARAMETER},
      {"no destination", FO_COPY, album, "", ERROR_INVALID_PARAMETER},
      {"no operation", 9, album, "M:\\", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, Run(c.Operation, c.From, c.To)) << c.What;
  EXPECT_EQ("top of album", test::ReadText(album + "\\top.txt"));
  EXPECT_EQ("deep in album", test::ReadText(album + "\\inner\\deep.txt"));
  EXPECT_FALSE(test::Exists(album + "\\inner\\album"));
  EXPECT_EQ(int(ERROR_INVALID_PARAMETER), SHFileOperationA(nullptr));
}

}  // namespace
