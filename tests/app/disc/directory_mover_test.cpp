// The directory mover on folders of the machine's C: drive: a tree moved under another folder
// with its progress messages, a tree that cannot be emptied, and the job checks.
#include <gtest/gtest.h>
#include <wait_until.h>

#include <disc/directory_mover.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/shell32/machine_files.h"
#include "report_window.h"

namespace {

using namespace disc;

// Runs the directory mover on real folders and watches it from outside: the files left on disk,
// the messages posted to a window, and the final progress figures. Each test builds a tree under
// Source, and Move starts the job, gathers its messages until WM_MOVEDIR_DONE, reads the progress
// and frees the job. The root folder is shared by the tests, so it is removed before and after
// each one.
constexpr char kRoot[] = "C:\\movedir_tests";
constexpr char kWindowClass[] = "MoveDirNotify";

bool Exists(const std::string& Path) { return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes exactly Size bytes, so tests can predict the byte totals. It hides the Windows function
// of the same name, which is why the call inside needs the leading colons.
void WriteFile(const std::string& Path, size_t Size) {
  HANDLE f = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f) << Path << ": " << GetLastError();
  std::vector<char> data(Size, 'm');
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(f, data.data(), static_cast<DWORD>(Size), &written, nullptr));
  CloseHandle(f);
}

// One message from the job. For WM_MOVEDIR_MOVEFILE the value is the number of bytes moved; the
// job pointer in wParam is checked on receipt and not kept.
struct Posted {
  UINT Message;
  LPARAM Value;
};

class DirectoryMover : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run that was cut short may have left the folder behind, and CreateDirectoryA would then
    // fail.
    test::RemoveFolderTree(kRoot);
    ASSERT_TRUE(CreateDirectoryA(kRoot, nullptr)) << GetLastError();
    Source = std::string(kRoot) + "\\from";
    Destination = std::string(kRoot) + "\\to";
    ASSERT_TRUE(CreateDirectoryA(Source.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Destination.c_str(), nullptr));
    // The window is made when the fixture is constructed, so this is the first place an assertion
    // can stop the test for it.
    ASSERT_NE(nullptr, Window);
  }
  void TearDown() override { test::RemoveFolderTree(kRoot); }
  // Moves Source under Destination; the messages the job posted, up to WM_MOVEDIR_DONE.
  std::vector<Posted> Move(MoveDirProgress* Progress) {
    MoveDirJob* job = CreateMoveDirJob(Window);
    EXPECT_NE(nullptr, job);
    DWORD thread = 0;
    EXPECT_EQ(kMoveDirStarted, StartMoveDir(Destination.c_str(), Source.c_str(), job, &thread));
    std::vector<Posted> posted;
    // Empties the window's queue on each poll and looks at the last message only, so the job must
    // post WM_MOVEDIR_DONE after everything else. The window belongs to the test's thread, the
    // only one that can fetch its messages.
    const auto done = [&] {
      MSG m;
      while (PeekMessageA(&m, Window, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(reinterpret_cast<WPARAM>(job), m.wParam);
        posted.push_back({m.message, m.lParam});
      }
      return !posted.empty() && posted.back().Message == WM_MOVEDIR_DONE;
    };
    EXPECT_TRUE(WaitUntil(done, "WM_MOVEDIR_DONE", [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
    // Read after the end message, when the figures are final, and before the job is freed, since
    // the query needs a live job.
    EXPECT_EQ(0, GetMoveDirProgress(job, Progress));
    FreeMoveDirJob(job);
    return posted;
  }
  std::string Source, Destination;
  // Must stay above Window, whose initializer calls Get on it; members are initialized in the
  // order they are declared.
  test::ReportWindow Reports{kWindowClass, DefWindowProcA};
  HWND Window = Reports.Get();
};

TEST_F(DirectoryMover, MovesTheTreeAndRemovesTheEmptiedFolders) {
  ASSERT_TRUE(CreateDirectoryA((Source + "\\docs").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((Source + "\\docs\\old").c_str(), nullptr));
  WriteFile(Source + "\\a.txt", 100);
  WriteFile(Source + "\\docs\\b.txt", 2000);
  WriteFile(Source + "\\docs\\old\\c.txt", 30);

  DWORD folders = 0, files = 0;
  ULONGLONG bytes = 0;
  // The scan leaves out the source folder itself, so docs and old make 2. The bytes are 100 + 2000
  // + 30 = 2130.
  EXPECT_EQ(0, ScanMoveDir(Source.c_str(), &folders, &files, &bytes));
  EXPECT_EQ(2u, folders);
  EXPECT_EQ(3u, files);
  EXPECT_EQ(2130u, bytes);

  MoveDirProgress progress{};
  const std::vector<Posted> posted = Move(&progress);
  for (const char* moved : {"\\a.txt", "\\docs\\b.txt", "\\docs\\old\\c.txt"}) {
    EXPECT_TRUE(Exists(Destination + moved)) << moved;
    EXPECT_FALSE(Exists(Source + moved)) << moved;
  }
  EXPECT_FALSE(Exists(Source + "\\docs")) << "emptied folders are removed";
  EXPECT_TRUE(Exists(Source)) << "the source root itself stays";

  std::vector<UINT> messages;
  LPARAM movedBytes = 0;
  for (const Posted& p : posted) {
    messages.push_back(p.Message);
    if (p.Message == WM_MOVEDIR_MOVEFILE) movedBytes += p.Value;
  }
  // All files are moved before any folder is removed, since a folder can go only once it is empty.
  // The list compares kinds of message and leaves open which file went first.
  const std::vector<UINT> expected = {WM_MOVEDIR_MOVEFILE,  WM_MOVEDIR_MOVEFILE,  WM_MOVEDIR_MOVEFILE,
                                      WM_MOVEDIR_REMOVEDIR, WM_MOVEDIR_REMOVEDIR, WM_MOVEDIR_DONE};
  EXPECT_EQ(expected, messages);
  EXPECT_EQ(2130, movedBytes);
  EXPECT_EQ(2130u, progress.BytesMoved);
  EXPECT_EQ(2130u, progress.TotalBytes);
  EXPECT_EQ(3u, progress.FilesFound);
  EXPECT_EQ(2u, progress.FoldersFound);
  EXPECT_EQ(2u, progress.FoldersRemoved);
}

// A file already at its destination cannot be moved: it stays, so its folder cannot be removed.
TEST_F(DirectoryMover, AFolderThatCannotBeRemovedEndsWithAnError) {
  ASSERT_TRUE(CreateDirectoryA((Source + "\\kept").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((Destination + "\\kept").c_str(), nullptr));
  WriteFile(Source + "\\kept\\same.txt", 10);
  // The sizes differ from the source's 10 bytes, so this is plainly another file under the same
  // name.
  WriteFile(Destination + "\\kept\\same.txt", 20);
  MoveDirProgress progress{};
  const std::vector<Posted> posted = Move(&progress);
  // Just the error and the end: neither a moved file nor a removed folder is reported.
  ASSERT_EQ(2u, posted.size());
  EXPECT_EQ(WM_MOVEDIR_ERROR, posted[0].Message);
  EXPECT_EQ(WM_MOVEDIR_DONE, posted[1].Message);
  EXPECT_TRUE(Exists(Source + "\\kept\\same.txt"));
  EXPECT_EQ(0u, progress.BytesMoved);
}

// Null pointers, foreign memory and a missing output all give the same code, kMoveDirNotAJob.
TEST_F(DirectoryMover, OnlyAJobIsAnswered) {
  MoveDirProgress progress;
  std::memset(&progress, 0x5A, sizeof progress);
  // A readable block that is not null but does not begin as a job does, so a check for null alone
  // would let it through.
  const uint32_t notAJob[8] = {0x12345678};
  EXPECT_EQ(kMoveDirNotAJob, GetMoveDirProgress(nullptr, &progress));
  EXPECT_EQ(kMoveDirNotAJob, GetMoveDirProgress(reinterpret_cast<const MoveDirJob*>(notAJob), &progress));
  EXPECT_EQ(0x5A5A5A5Au, progress.FilesFound) << "the output is left as it was";
  MoveDirJob* job = CreateMoveDirJob(Window);
  EXPECT_EQ(kMoveDirNotAJob, GetMoveDirProgress(job, nullptr));
  EXPECT_EQ(kMoveDirNotAJob, StartMoveDir(Destination.c_str(), Source.c_str(), nullptr, nullptr));
  // The job was never started, so it is still the test's to free.
  FreeMoveDirJob(job);
}

// A source that is not a folder ends the move at once, with the error and the end.
TEST_F(DirectoryMover, ASourceThatIsNoFolderIsAnError) {
  WriteFile(Source + "\\file", 1);
  // Move reads this member, so the job gets the path of the file. Cleanup works from kRoot and is
  // not affected.
  Source += "\\file";
  MoveDirProgress progress{};
  const std::vector<Posted> posted = Move(&progress);
  ASSERT_EQ(2u, posted.size());
  EXPECT_EQ(WM_MOVEDIR_ERROR, posted[0].Message);
  EXPECT_EQ(WM_MOVEDIR_DONE, posted[1].Message);
}

}  // namespace
