// The host's file requests as a program's messages arrive: each length checked before it is
// used, a refusal for what cannot cross processes, names kept inside drive C, and a program's
// locks gone with it.
#include <gtest/gtest.h>
#include <nt/io_fs.h>
#include <nt/machine.h>
#include <temp_folder.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "program_connection.h"
#include "requests/host_files.h"

namespace {

using hostlink::Request;

// Each test gets a machine folder of its own, attached before the body and detached after it, so
// files and locks of one test cannot reach the next.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Machine.Path.c_str())); }
  void TearDown() override { NtMachineDetach(); }

  // Callers differ only in their process id, so two HostFiles built from different ids stand for
  // two programs.
  static IO_CALLER Caller(ULONG ProcessId) { return {ProcessId, 1, FALSE, FALSE, {}, "someone"}; }
  // The status of a reply (its first word).
  static NTSTATUS Serve(HostFiles& Files, Request R, const std::vector<uint8_t>& Payload,
                        std::vector<uint8_t>* Reply = nullptr) {
    // Serve must return true even for a request it refuses: a refusal is an ordinary reply whose
    // first four bytes hold the status.
    std::vector<uint8_t> reply;
    hostlink::PayloadReader in(Payload);
    EXPECT_TRUE(Files.Serve(R, in, &reply));
    EXPECT_GE(reply.size(), 4u);
    uint32_t status = 0;
    std::memcpy(&status, reply.data(), 4);
    if (Reply) *Reply = reply;
    return static_cast<NTSTATUS>(status);
  }
  // SYNCHRONIZE goes with the FILE_SYNCHRONOUS_IO_NONALERT option that OpenPayload sets; NT wants
  // that right for a synchronous open.
  static constexpr ACCESS_MASK kReadWrite = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
  static std::vector<uint8_t> OpenPayload(const std::u16string& Path, ULONG Disposition, uint32_t ClaimedChars = 0,
                                          ACCESS_MASK Access = kReadWrite) {
    hostlink::FileOpenRequest q = {Access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   Disposition, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, 0,
                                   ClaimedChars ? ClaimedChars : static_cast<uint32_t>(Path.size())};
    std::vector<uint8_t> p;
    hostlink::Append(&p, q);
    hostlink::AppendBytes(&p, Path.data(), Path.size() * sizeof(char16_t));
    return p;
  }
  // Opens a file; its handle, 0 on failure.
  static uint32_t Open(HostFiles& Files, const std::u16string& Path, ULONG Disposition,
                       ACCESS_MASK Access = kReadWrite) {
    std::vector<uint8_t> reply;
    // A failed open becomes handle 0, so callers test the number and never read a handle out of a
    // refusal.
    if (!NT_SUCCESS(Serve(Files, Request::FileOpen, OpenPayload(Path, Disposition, 0, Access), &reply))) return 0;
    hostlink::FileOpenReply r;
    std::memcpy(&r, reply.data(), sizeof(r));
    return r.Handle;
  }
  // Asks for an exclusive lock on ten bytes, with the fields not set here left zero, so two
  // callers using it contend for the same range. Failing immediately makes a conflict come back as
  // a status; without that flag the request could wait for the other program and hang the test.
  static std::vector<uint8_t> LockPayload(uint32_t Handle, hostlink::FileLockAction Action) {
    hostlink::FileLockRequest q = {};
    q.Handle = Handle;
    q.Action = static_cast<uint8_t>(Action);
    q.Flags = hostlink::kLockFailImmediately | hostlink::kLockExclusive;
    q.Length = 10;
    std::vector<uint8_t> p;
    hostlink::Append(&p, q);
    return p;
  }

  // As a member it is destroyed after TearDown, so the folder still exists while the machine is
  // detached.
  testtools::TempFolder Machine;
};

TEST_F(HostFilesTest, MalformedRequestsAreRefused) {
  HostFiles files(Caller(100));
  // The handle is a real one, so a row that uses it is refused for the fault it names and not for
  // a bad handle.
  const uint32_t handle = Open(files, u"\\??\\C:\\data.bin", FILE_CREATE);
  ASSERT_NE(0u, handle);
  // Joins any record to any tail without checking that they agree, which lets a row say 8 bytes
  // and carry 3.
  auto with = [](auto Record, const std::vector<uint8_t>& Tail = {}) {
    std::vector<uint8_t> p;
    hostlink::Append(&p, Record);
    p.insert(p.end(), Tail.begin(), Tail.end());
    return p;
  };
  struct Row {
    const char* What;
    Request R;
    std::vector<uint8_t> Payload;
    NTSTATUS Expected;
  };
  // The name with a terminator is built with an explicit count of 10 units, as a plain literal
  // would end at the NUL. The offset ~0ull is -1 when taken as a signed 64-bit number.
  const Row rows[] = {
      {"an open without a name", Request::FileOpen, OpenPayload(u"", FILE_OPEN), STATUS_INVALID_PARAMETER},
      {"an open claiming more name than sent", Request::FileOpen, OpenPayload(u"\\??\\C:\\x", FILE_OPEN, 40),
       STATUS_OBJECT_NAME_INVALID},
      {"a name with a terminator inside", Request::FileOpen, OpenPayload(std::u16string(u"\\??\\C:\\a\0b", 10), FILE_OPEN),
       STATUS_OBJECT_NAME_INVALID},
      {"a read larger than a message", Request::FileRead,
       with(hostlink::FileTransferRequest{handle, hostlink::kMaxData + 1, 0}), STATUS_INVALID_PARAMETER},
      {"a read at a negative offset", Request::FileRead, with(hostlink::FileTransferRequest{handle, 1, ~0ull}),
       STATUS_INVALID_PARAMETER},
      {"a write with less data than it says", Request::FileWrite,
       with(hostlink::FileTransferRequest{handle, 8, 0}, {1, 2, 3}), STATUS_INVALID_PARAMETER},
      {"a read on a handle never opened", Request::FileRead, with(hostlink::FileTransferRequest{77, 1, 0}),
       STATUS_INVALID_HANDLE},
      {"a rename record, which carries a handle", Request::FileSet,
       with(hostlink::FileInfoRequest{handle, FileRenameInformation, 4}, {0, 0, 0, 0}), STATUS_INVALID_INFO_CLASS},
      {"a listing whose mask is missing", Request::FileList, with(hostlink::FileListRequest{handle, 1, 512, 0, 0, 9}),
       STATUS_INVALID_PARAMETER},
      {"a lock of no known action", Request::FileLock, with(hostlink::FileLockRequest{handle, 9, 0, 0, 0, 0, 1}),
       STATUS_INVALID_PARAMETER},
      {"a close with bytes after it", Request::FileClose, with(hostlink::HandleRequest{handle}, {0}),
       STATUS_INVALID_PARAMETER},
  };
  for (const Row& r : rows) EXPECT_EQ(r.Expected, Serve(files, r.R, r.Payload)) << r.What;
}

// A read's data leaves from a buffer the connection keeps: each reply carries exactly what that
// read gave, never bytes of an earlier, longer read.
TEST_F(HostFilesTest, EachReadsReplyCarriesOnlyWhatThatReadGave) {
  // This test goes through a server and a connection instead of calling HostFiles directly,
  // because the buffer under test belongs to the connection.
  HostServer server;
  test::Connection program(&server, 100);
  std::vector<uint8_t> opened = program.Call(Request::FileOpen, OpenPayload(u"\\??\\C:\\big.bin", FILE_CREATE));
  hostlink::FileOpenReply o = {};
  ASSERT_GE(opened.size(), sizeof(o));
  std::memcpy(&o, opened.data(), sizeof(o));
  ASSERT_NE(0u, o.Handle);
  std::vector<uint8_t> data(hostlink::kMaxData);
  // Within a 4096-byte block the pattern repeats every 256 bytes, and i / 4096 shifts it by one
  // from block to block. Byte 3 is 21 while byte 4099 is 22, so data taken from the start of the
  // buffer instead of the asked offset is noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 4096);
  std::vector<uint8_t> write;
  hostlink::Append(&write, hostlink::FileTransferRequest{o.Handle, uint32_t(data.size()), 0});
  hostlink::AppendBytes(&write, data.data(), data.size());
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), program.Status(Request::FileWrite, write));

  struct Row {
    const char* What;
    uint32_t Length;
    uint64_t Offset;
    uint32_t Expected;  // bytes the reply carries
  };
  // The order matters: the first read fills the buffer with the longest reply, so leftovers would
  // show in the short reads after it. The read past the end asks for 4096 bytes from 10 before the
  // end and gets 10.
  const Row rows[] = {
      {"the whole file", hostlink::kMaxData, 0, hostlink::kMaxData},
      {"a few bytes inside", 5, 4099, 5},
      {"a read running past the end", 4096, hostlink::kMaxData - 10, 10},
      {"the whole file again", hostlink::kMaxData, 0, hostlink::kMaxData},
      {"a read at the end", 100, hostlink::kMaxData, 0},
      {"a read of nothing", 0, 0, 0},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> read;
    hostlink::Append(&read, hostlink::FileTransferRequest{o.Handle, r.Length, r.Offset});
    const std::vector<uint8_t> reply = program.Call(Request::FileRead, read);
    hostlink::FileTransferReply t = {};
    ASSERT_GE(reply.size(), sizeof(t)) << r.What;
    std::memcpy(&t, reply.data(), sizeof(t));
    // Only the count and the bytes are checked, not the status, so a read at the end may report
    // its zero bytes in whichever way the host does.
    EXPECT_EQ(r.Expected, t.Transferred) << r.What;
    // This has to stop the test, because the comparison below walks the written data for as long
    // as the reply is; a reply of the wrong size could run past the end of it.
    ASSERT_EQ(sizeof(t) + r.Expected, reply.size()) << r.What;
    EXPECT_TRUE(std::equal(reply.begin() + sizeof(t), reply.end(), data.begin() + r.Offset)) << r.What;
  }
}

TEST_F(HostFilesTest, NamesStayInsideDriveC) {
  HostFiles files(Caller(100));
  // C: is the folder drive_c, so a name that climbed one level would land in the machine folder
  // itself. That is where the next line looks.
  EXPECT_EQ(0u, Open(files, u"\\??\\C:\\..\\escape.txt", FILE_CREATE));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Machine.Path) / "escape.txt"));
  // The positive case uses a small drive letter, which shows that the refusal above is about the
  // climb and that the letter's case does not matter.
  EXPECT_NE(0u, Open(files, u"\\??\\c:\\inside.txt", FILE_CREATE));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Machine.Path) / "drive_c" / "inside.txt"));
}

TEST_F(HostFilesTest, AProgramsLocksGoWhenItsFilesAreClosed) {
  HostFiles first(Caller(100)), second(Caller(200));
  const uint32_t a = Open(first, u"\\??\\C:\\shared.bin", FILE_CREATE);
  // Opening the same file again works because both opens share reading and writing; from here on
  // only the lock stands between the two programs.
  const uint32_t b = Open(second, u"\\??\\C:\\shared.bin", FILE_OPEN);
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  ASSERT_EQ(STATUS_SUCCESS, Serve(first, Request::FileLock, LockPayload(a, hostlink::FileLockAction::Lock)));
  EXPECT_EQ(STATUS_LOCK_NOT_GRANTED, Serve(second, Request::FileLock, LockPayload(b, hostlink::FileLockAction::Lock)));
  std::vector<uint8_t> write;
  // One byte at offset 0 lies inside the ten locked bytes.
  hostlink::Append(&write, hostlink::FileTransferRequest{b, 1, 0});
  write.push_back(7);
  EXPECT_EQ(STATUS_FILE_LOCK_CONFLICT, Serve(second, Request::FileWrite, write));
  // The first program goes: the host closes what it left open.
  first.CloseAll();
  // The very same write now passes, so the lock alone had stopped it. The lock request that
  // follows shows that the range is free as well.
  EXPECT_EQ(STATUS_SUCCESS, Serve(second, Request::FileWrite, write));
  EXPECT_EQ(STATUS_SUCCESS, Serve(second, Request::FileLock, LockPayload(b, hostlink::FileLockAction::Lock)));
}

// C: is served with each program's own account: an ordinary account neither replaces a driver
// nor reads a file only the superuser may, while what it creates where it may write is its own.
TEST_F(HostFilesTest, AnOrdinaryAccountReachesOnlyWhatItsRightsAllow) {
  // Only the superuser can take on another account's rights and drop them again, so the test is
  // skipped for anyone else.
  if (geteuid() != 0) GTEST_SKIP() << "serving another account needs the superuser";
  namespace fs = std::filesystem;
  const fs::path c = fs::path(Machine.Path) / "drive_c";
  // Others need read and search rights on the machine folder; without them the account could not
  // reach drive_c and even the rows that should open would fail.
  fs::permissions(Machine.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(c / "WINDOWS" / "system32" / "drivers");
  std::ofstream(c / "WINDOWS" / "system32" / "drivers" / "ZEVDiagM.sys") << "driver";
  std::ofstream(c / "secret.txt") << "root only";
  // Owner only, and the owner is the superuser running the test.
  fs::permissions(c / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(c / "Public");
  fs::permissions(c / "Public", fs::perms::all);

  constexpr uid_t kNobody = 65534;
  HostFiles user(Caller(300), -1, CallerAccount{kNobody, kNobody, {}});
  constexpr ACCESS_MASK kRead = GENERIC_READ | SYNCHRONIZE;
  struct Row {
    const char16_t* Path;
    ULONG Disposition;
    ACCESS_MASK Access;
    bool Opens;
  } rows[] = {
      {u"\\??\\C:\\WINDOWS\\system32\\drivers\\ZEVDiagM.sys", FILE_OVERWRITE_IF, kReadWrite, false},
      {u"\\??\\C:\\WINDOWS\\system32\\drivers\\ZEVDiagM.sys", FILE_OPEN, kReadWrite, false},
      {u"\\??\\C:\\WINDOWS\\system32\\drivers\\ZEVDiagM.sys", FILE_OPEN, kRead, true},
      {u"\\??\\C:\\WINDOWS\\system32\\drivers\\Other.sys", FILE_CREATE, kReadWrite, false},
      {u"\\??\\C:\\secret.txt", FILE_OPEN, kRead, false},
      {u"\\??\\C:\\Public\\mine.txt", FILE_CREATE, kReadWrite, true},
  };
  // Each file operation is tried with the account's own rights: reading the driver works, while
  // writing it, replacing it or adding a file beside it does not.
  for (const Row& r : rows) {
    const uint32_t handle = Open(user, r.Path, r.Disposition, r.Access);
    EXPECT_EQ(r.Opens, handle != 0) << "row " << (&r - rows);
    // A handle left open here would share reading and writing but not deletion, and under NT's
    // sharing rules it would make the later open with DELETE fail.
    if (handle) Serve(user, Request::FileClose, [&] {
        std::vector<uint8_t> p;
        hostlink::Append(&p, hostlink::HandleRequest{handle});
        return p;
      }());
  }
  // A driver may be read but not marked for deletion: its folder is not the account's to change.
  const uint32_t driver = Open(user, u"\\??\\C:\\WINDOWS\\system32\\drivers\\ZEVDiagM.sys", FILE_OPEN,
                               kRead | DELETE);
  // The open with DELETE is granted; the refusal must come when the file is marked for deletion.
  ASSERT_NE(0u, driver);
  std::vector<uint8_t> dispose;
  hostlink::Append(&dispose, hostlink::FileInfoRequest{driver, FileDispositionInformation, 1});
  dispose.push_back(1);
  EXPECT_EQ(STATUS_ACCESS_DENIED, Serve(user, Request::FileSet, dispose));
  // The driver's handle holds DELETE access, which the administrator's open below does not share,
  // so it must be closed first.
  user.CloseAll();

  struct stat st = {};
  ASSERT_EQ(0, ::stat((c / "Public" / "mine.txt").c_str(), &st));
  EXPECT_EQ(kNobody, st.st_uid);
  // Six is the length of "driver": the refused overwrite did not even empty the file.
  EXPECT_EQ(6u, fs::file_size(c / "WINDOWS" / "system32" / "drivers" / "ZEVDiagM.sys"));
  EXPECT_FALSE(fs::exists(c / "WINDOWS" / "system32" / "drivers" / "Other.sys"));

  // The thread has the host's rights back: the administrator replaces the driver, and what it
  // makes is the superuser's.
  HostFiles admin(Caller(301));
  // No account is passed for this caller. Were the thread still limited to the earlier account's
  // rights, this overwrite would be refused just as that account's was.
  EXPECT_NE(0u, Open(admin, u"\\??\\C:\\WINDOWS\\system32\\drivers\\ZEVDiagM.sys", FILE_OVERWRITE_IF));
  EXPECT_NE(0u, Open(admin, u"\\??\\C:\\Public\\admin.txt", FILE_CREATE));
  ASSERT_EQ(0, ::stat((c / "Public" / "admin.txt").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
}

}  // namespace
