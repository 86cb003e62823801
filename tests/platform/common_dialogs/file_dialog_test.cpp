// The open and save dialogs driven through their controls by the responder, on a folder of the
// machine's C: with a few files: what is listed under which filter, how a typed name is taken,
// what the flags refuse, and what is handed back.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialog_fixture.h"

namespace {

class FileDialog : public CommonDialogTest {
 protected:
  void SetUp() override {
    CommonDialogTest::SetUp();
    Folder = "C:\\DIALOGS" + std::to_string(getpid());
    ASSERT_TRUE(CreateDirectoryA(Folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryA((Folder + "\\SUB").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    for (const char* name : kFiles) MakeFile(Folder + "\\" + name);
  }
  void TearDown() override {
    for (const char* name : kFiles) DeleteFileA((Folder + "\\" + name).c_str());
    DeleteFileA((Folder + "\\SUB\\NEW.TXT").c_str());
    RemoveDirectoryA((Folder + "\\SUB").c_str());
    RemoveDirectoryA(Folder.c_str());
    CommonDialogTest::TearDown();
  }
  static void MakeFile(const std::string& Path) {
    HANDLE h = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << Path;
    CloseHandle(h);
  }
  // A record as the programs fill it: the folder shown first, filters, the name's buffer.
  OPENFILENAMEA Record(DWORD Flags, const char* Filter = "Text Files\0*.TXT\0Logs\0*.LOG\0All Files (*.*)\0*.*\0",
                       const char* DefaultExtension = nullptr) {
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = Filter;
    ofn.lpstrFile = Name;
    ofn.nMaxFile = sizeof Name;
    ofn.lpstrInitialDir = Folder.c_str();
    ofn.Flags = Flags;
    ofn.lpstrDefExt = DefaultExtension;
    Name[0] = '\0';
    return ofn;
  }
  static constexpr const char* kFiles[] = {"A.TXT", "B.LOG", "PROG.EXE", "SUB\\C.TXT"};
  std::string Folder;
  char Name[MAX_PATH] = "";
};

TEST_F(FileDialog, TheFilterChosenAndTheFolderOpenedDecideWhatIsListed) {
  struct Case {
    const char* Said;
    const char* Chosen;  // within the folder
  } cases[] = {
      {"select 1120 0; press IDOK", "A.TXT"},                   // the first filter's files only
      {"select 1136 1; select 1120 0; press IDOK", "B.LOG"},    // the second filter
      {"select 1136 2; select 1120 2; press IDOK", "PROG.EXE"}, // every file, by name
      {"select 1121 1; press IDOK; select 1120 0; press IDOK", "SUB\\C.TXT"},  // [..] then [SUB]
      {"set 1152 \"*.EXE\"; press IDOK; select 1120 0; press IDOK", "PROG.EXE"},  // a typed pattern
  };
  for (const Case& c : cases) {
    OPENFILENAMEA ofn = Record(OFN_HIDEREADONLY);
    Answer(FILEOPENORD, c.Said);
    EXPECT_TRUE(GetOpenFileNameA(&ofn)) << c.Said;
    EXPECT_EQ(Folder + "\\" + c.Chosen, Name) << c.Said;
  }
}

TEST_F(FileDialog, ATypedNameIsTakenWithinTheFolderShown) {
  struct Case {
    bool Save;
    DWORD Flags;
    const char* DefaultExtension;
    const char* Typed;
    const char* Chosen;  // within the folder; null: the same text, whole
  } cases[] = {
      {false, OFN_FILEMUSTEXIST, nullptr, "A.TXT", "A.TXT"},
      {false, OFN_FILEMUSTEXIST, "EXE", "PROG", "PROG.EXE"},
      {false, 0, nullptr, "SUB\\..\\SUB\\.\\C.TXT", "SUB\\C.TXT"},
      {true, OFN_PATHMUSTEXIST, "TXT", "SUB\\NEW", "SUB\\NEW.TXT"},
      {true, OFN_PATHMUSTEXIST, "TXT", "NOTES.DOC", "NOTES.DOC"},
      {true, 0, nullptr, "C:\\ELSEWHERE.TXT", nullptr},
  };
  for (const Case& c : cases) {
    OPENFILENAMEA ofn = Record(c.Flags, "All Files (*.*)\0*.*\0", c.DefaultExtension);
    Answer(FILEOPENORD, std::string("set 1152 \"") + c.Typed + "\"; press IDOK");
    EXPECT_TRUE(c.Save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn)) << c.Typed;
    EXPECT_EQ(c.Chosen ? Folder + "\\" + c.Chosen : std::string(c.Typed), Name) << c.Typed;
  }
}

TEST_F(FileDialog, TheFlagsRefuseANameWithAMessageAndTheDialogStays) {
  struct Case {
    bool Save;
    DWORD Flags;
    const char* Typed;
    const char* BoxSays;   // part of the message box's text
    const char* BoxAnswer;
    bool Chosen;           // the box's answer let the name through
  } cases[] = {
      {false, OFN_FILEMUSTEXIST, "MISSING.TXT", "File not found", "ok", false},
      {true, OFN_PATHMUSTEXIST, "NOFOLDER\\X.TXT", "The folder does not exist", "ok", false},
      {true, OFN_OVERWRITEPROMPT, "A.TXT", "already exists", "no", false},
      {true, OFN_OVERWRITEPROMPT, "A.TXT", "already exists", "yes", true},
  };
  for (const Case& c : cases) {
    GuiResponderReset(FALSE);
    OPENFILENAMEA ofn = Record(c.Flags);
    Answer(FILEOPENORD, std::string("set 1152 \"") + c.Typed + "\"; press IDOK");
    Answer(FILEOPENORD, "press IDCANCEL");
    ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", c.BoxAnswer, 0));
    EXPECT_EQ(c.Chosen, bool(c.Save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn))) << c.Typed;
    EXPECT_EQ(0u, CommDlgExtendedError());
    EXPECT_NE(std::string::npos, Transcript().find(c.BoxSays)) << Transcript();
  }
}

TEST_F(FileDialog, TheChosenPathIsHandedBackWithItsParts) {
  char title[16] = "";
  OPENFILENAMEA ofn = Record(OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT);
  ofn.lpstrTitle = "Dump To";
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  Answer(FILEOPENORD, "select 1136 1; set 1152 \"DUMP.TXT\"; press IDOK");
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  const std::string path = Folder + "\\DUMP.TXT";
  EXPECT_EQ(path, Name);
  EXPECT_EQ(path.size() - 8, ofn.nFileOffset);
  EXPECT_EQ(path.size() - 3, ofn.nFileExtension);
  EXPECT_STREQ("DUMP.TXT", title);
  EXPECT_EQ(2u, ofn.nFilterIndex);
  EXPECT_NE(std::string::npos, Transcript().find("dialog|1536|Dump To|")) << Transcript();
}

TEST_F(FileDialog, CancelAndBadRecordsAnswerFalseWithTheirReason) {
  OPENFILENAMEA ofn = Record(0);
  Answer(FILEOPENORD, "press IDCANCEL");
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(0u, CommDlgExtendedError());

  // The name does not fit: its size is in the buffer's first two bytes.
  ofn = Record(0);
  ofn.nMaxFile = 4;
  Answer(FILEOPENORD, "set 1152 \"A.TXT\"; press IDOK");
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(DWORD(FNERR_BUFFERTOOSMALL), CommDlgExtendedError());
  WORD needed = 0;
  std::memcpy(&needed, Name, sizeof needed);
  EXPECT_EQ(Folder.size() + 7, needed);

  GuiResponderReset(FALSE);
  ofn = Record(0);
  ofn.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(DWORD(CDERR_STRUCTSIZE), CommDlgExtendedError());
  ofn = Record(0);
  ofn.lpstrFile = nullptr;
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(DWORD(FNERR_INVALIDFILENAME), CommDlgExtendedError());
  EXPECT_EQ("", Transcript());  // no dialog was shown for them
}

}  // namespace
