// A write-once disc's sessions as a program handles them through the library: a volume made on
// a blank disc, its session closed (the disc stays appendable and every file reads after it
// goes back in), files added in the next session, and the disc finalised, after which it reads
// but takes nothing more.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api_fixture.h"
#include "machine_operator.h"

namespace {

using test::ApiOnMachine;
using test::kRecorder;

struct DriveStatus {
  ULONGLONG Status1 = 0;
  ULONG Status2 = 0;
};

DriveStatus StatusOfE() {
  DriveStatus s;
  ULONG status3 = 0, instance = 0;
  if (!MekGetDriveStatus2(kRecorder, &s.Status1, &s.Status2, &status3, &instance)) s = {};
  return s;
}

// The operation on E: run to its end; its result, ~0 when it did not end in time.
ULONG RunOnE(ULONG Type, ULONG Flags, const char* Format = nullptr, const char* Label = nullptr) {
  const ULONG op = MekStartAsyncOp(kRecorder, 0, Type, Flags, Format, Label);
  if (!op) return ~0u;
  OperationStatus status = {};
  const bool ended = WaitUntil([&] { return MekGetOpStatusEx(op, &status) && status.State == OPSTATE_FINISHED; },
                               "the operation on E:", [] { Sleep(20); }, std::chrono::seconds(120));
  EXPECT_EQ(1, MekFreeOpHandle(op));
  return ended ? ULONG(status.Result) : ~0u;
}

std::string OnE(const char* Name) { return std::string(1, char(kRecorder)) + ":\\" + Name; }

bool PutFile(const char* Name, const std::string& Content) {
  HANDLE file = CreateFileA(OnE(Name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool written = WriteFile(file, Content.data(), DWORD(Content.size()), &done, nullptr) && done == Content.size();
  return CloseHandle(file) && written;
}

std::string ReadFileOnE(const char* Name) {
  HANDLE file = CreateFileA(OnE(Name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(cannot be opened)";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

class WriteOnceSessions : public ApiOnMachine, public testing::WithParamInterface<const char*> {
 protected:
  // The disc goes out with the unmount and is put back by the operator; the volume on it is
  // mounted again by the core's automatic mount. The recorder's record of the disc while it
  // was out is kept in Recorded.
  void PutBack() {
    ASSERT_TRUE(WaitUntil([] { return !(StatusOfE().Status1 & S1_MEDIAPRESENT); }, "the disc to come out"));
    std::ifstream state(std::filesystem::path(test::TestMachine()) / "media" / (Disc + ".state"));
    std::ostringstream text;
    text << state.rdbuf();
    Recorded = text.str();
    test::OperateMachine("insert E: " + Disc + ".img");
    ASSERT_TRUE(WaitUntil([] { return (StatusOfE().Status2 & S2_ATTACHED) != 0; }, "the volume to be mounted again",
                          [] { Sleep(20); }));
  }

  const std::string Disc = std::string("api-sessions-") + (GetParam()[3] == '+' ? "dvdpr" : "cdr");
  std::string Recorded;
  test::MachineDiscBack Back;
};

bool Holds(const std::string& Text, const char* Line) {
  return Text.find(std::string("\n") + Line + "\n") != std::string::npos;
}

TEST_P(WriteOnceSessions, CloseKeepsTheDiscAppendableAndFinaliseMakesItReadOnly) {
  ASSERT_NO_FATAL_FAILURE(test::InsertNewDisc(Disc, GetParam()));
  ASSERT_EQ(ULONG(RESULT_SUCCESS), RunOnE(OP_MOUNT, OPFLAG_MOUNT_FORMAT, "UDF", "SESSIONS"));
  ASSERT_NE(0u, StatusOfE().Status2 & S2_ATTACHED);
  const std::string first(5000, 'a'), second = "made in the next session";
  ASSERT_TRUE(PutFile("first.txt", first)) << GetLastError();

  // Closed and out: the recorder closed the first session and the disc stays appendable; back
  // in, its file reads.
  ASSERT_EQ(ULONG(RESULT_SUCCESS), RunOnE(OP_UNMOUNT, OPFLAG_UNMOUNT_CLOSESESSION | OPFLAG_UNMOUNT_EJECT));
  ASSERT_NO_FATAL_FAILURE(PutBack());
  EXPECT_TRUE(Holds(Recorded, "session 1 closed")) << Recorded;
  EXPECT_TRUE(Holds(Recorded, "disc appendable")) << Recorded;
  DriveStatus closed = StatusOfE();
  EXPECT_NE(0u, closed.Status1 & S1_PHYSWRITABLE) << "the disc stays appendable";
  EXPECT_EQ(0u, closed.Status2 & S2_READONLY);
  EXPECT_EQ(first, ReadFileOnE("first.txt"));

  // The next session takes a file; both read after the disc was out again.
  ASSERT_TRUE(PutFile("second.txt", second)) << GetLastError();
  ASSERT_EQ(ULONG(RESULT_SUCCESS), RunOnE(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT));
  ASSERT_NO_FATAL_FAILURE(PutBack());
  EXPECT_EQ(first, ReadFileOnE("first.txt"));
  EXPECT_EQ(second, ReadFileOnE("second.txt"));

  // Finalised: every file reads, nothing more is taken.
  ASSERT_EQ(ULONG(RESULT_SUCCESS),
            RunOnE(OP_UNMOUNT, OPFLAG_UNMOUNT_CLOSESESSION | OPFLAG_UNMOUNT_FINALIZE | OPFLAG_UNMOUNT_EJECT));
  ASSERT_NO_FATAL_FAILURE(PutBack());
  EXPECT_TRUE(Holds(Recorded, "disc complete")) << Recorded;
  DriveStatus final = StatusOfE();
  EXPECT_EQ(0u, final.Status1 & S1_PHYSWRITABLE) << "a finalised disc takes no more";
  EXPECT_NE(0u, final.Status2 & S2_READONLY);
  EXPECT_EQ(first, ReadFileOnE("first.txt"));
  EXPECT_EQ(second, ReadFileOnE("second.txt"));
  EXPECT_FALSE(PutFile("third.txt", "refused"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(OnE("third.txt").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Media, WriteOnceSessions, testing::Values("CD-R", "DVD+R"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           return std::string(Info.param) == "CD-R" ? "CDR" : "DVDPR";
                         });

}  // namespace
