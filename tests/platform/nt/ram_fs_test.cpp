// The test file system over a RAM disk, in-process: mounted through the real mount path,
// serving a directory watch that a create completes, verified after its medium changes, and
// serving the host's requests on file objects.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <nt/ex.h>
#include <nt/fsrtl.h>
#include <nt/loader.h>
#include <nt/rtl.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ram_fs/ram_fs.h"
#include "test_irps.h"

namespace {

// Runs the test file system on a RAM disk and checks it from two sides. DirectoryWatch sends a
// hand-built IRP to the device stack, while the other tests go through the file object calls that
// a host uses. Opening a path on the disk is what mounts the volume, so each test begins with an
// open. The driver is created in SetUp and torn down after each test, which lets the mount counts
// start afresh. File objects are closed by the test that opened them, and several checks depend on
// the order of those closes.
NTSTATUS InitRamFs(PDRIVER_OBJECT Driver, PUNICODE_STRING) { return ramfs::Initialize(Driver); }

// A watch on a directory handle, as a program's request for changes arrives.
struct DirectoryWatch {
  // Sends the request from the constructor. The IRP points at Buffer, Iosb and Done inside this
  // object, so the object must stay in place until the request has completed.
  explicit DirectoryWatch(PFILE_OBJECT Directory) : Buffer(256) {
    // A notification event stays signalled once set, so reading its state does not consume it.
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
    PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(Directory);
    // The IRP needs one stack location for each device it may pass through.
    Irp = IoAllocateIrp(dev->StackSize, FALSE);
    Irp->UserIosb = &Iosb;
    Irp->UserEvent = &Done;
    Irp->UserBuffer = Buffer.data();
    Irp->Tail.Overlay.OriginalFileObject = Directory;
    Irp->Tail.Overlay.Thread = KeGetCurrentThread();
    // Parameters go into the next location because IoCallDriver advances to it before the driver
    // looks.
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(Irp);
    sp->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
    sp->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
    sp->FileObject = Directory;
    sp->Parameters.NotifyDirectory.Length = static_cast<ULONG>(Buffer.size());
    // Name changes alone are asked for, so a create completes the watch.
    sp->Parameters.NotifyDirectory.CompletionFilter = FILE_NOTIFY_CHANGE_FILE_NAME;
    // Holds the immediate answer, STATUS_PENDING while the watch is held; the final status arrives
    // in Iosb.
    Status = IoCallDriver(dev, Irp);
  }
  // Reads the first record only, and is meaningful once the watch has completed with success. The
  // name length is in bytes: "new.txt" has 14, giving 7 characters.
  std::u16string FirstName() const {
    auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer.data());
    return std::u16string(reinterpret_cast<const char16_t*>(r->FileName), r->FileNameLength / sizeof(WCHAR));
  }
  std::vector<UCHAR> Buffer;
  PIRP Irp;
  NTSTATUS Status;
  IO_STATUS_BLOCK Iosb{};
  KEVENT Done;
};

class RamFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(u"\\FileSystem\\TestRamFs"));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitRamFs));
  }
  void TearDown() override { ramfs::Teardown(); }
  // Grants others read and write sharing but not delete, which the share access test relies on.
  static NTSTATUS Open(const char16_t* Path, ULONG Disposition, PFILE_OBJECT* File) {
    return NtCreateFileObject(reinterpret_cast<PCWSTR>(Path), FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition, 0, File, nullptr);
  }
};

TEST_F(RamFsTest, MountsOnFirstOpenAndAPendingWatchIsCompletedByACreate) {
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\", FILE_OPEN, &root));
  EXPECT_EQ(1, ramfs::Current().Mounts);
  DirectoryWatch watch(root);
  ASSERT_EQ(STATUS_PENDING, watch.Status);
  // An unsignalled event confirms that the request is really being held.
  EXPECT_EQ(0, KeReadStateEvent(&watch.Done));
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\new.txt", FILE_CREATE, &file));
  // Read without waiting: the create must have completed the watch before it returned.
  ASSERT_NE(0, KeReadStateEvent(&watch.Done));
  EXPECT_EQ(STATUS_SUCCESS, watch.Iosb.Status);
  EXPECT_EQ(u"new.txt", watch.FirstName());
  NtCloseFile(file);
  // A second watch ends when its handle is cleaned up.
  DirectoryWatch second(root);
  ASSERT_EQ(STATUS_PENDING, second.Status);
  NtCloseFile(root);
  // The request is ended by the cleanup inside NtCloseFile, so its status is there as soon as the
  // close returns.
  EXPECT_EQ(STATUS_NOTIFY_CLEANUP, second.Iosb.Status);
}

TEST_F(RamFsTest, AChangedMediumIsVerifiedAndTheOpenReachesTheNewVolume) {
  PFILE_OBJECT before;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\a", FILE_CREATE, &before));
  // Both steps are needed to act out a change of medium: the serial makes the disk differ from the
  // mounted volume, and the flag makes the next open verify it.
  ramfs::Current().MediumSerial = 0x2222;
  ramfs::Current().Disk->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT after = nullptr;
  // The new medium is empty: the name of the old one is not there.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\Device\\TestRamDisk\\a", FILE_OPEN, &after));
  EXPECT_EQ(2, ramfs::Current().Mounts);
  EXPECT_EQ(0x2222u, ramfs::Current().Disk->Vpb->SerialNumber);
  // The file opened earlier still refers to the old volume, so the two volumes exist side by side
  // until it is closed.
  EXPECT_NE(before->Vpb, ramfs::Current().Disk->Vpb);
  // Creating "a" succeeds although that name was created before the change, since it now lands on
  // the new volume.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\a", FILE_CREATE, &after));
  EXPECT_EQ(ramfs::Current().Disk->Vpb, after->Vpb);
  NtCloseFile(after);
  NtCloseFile(before);
}

}  // namespace

namespace {

// Names in the directory records of one listing buffer.
std::vector<std::u16string> ListedNames(const std::vector<UCHAR>& Buffer, ULONG Returned) {
  std::vector<std::u16string> names;
  // Offsets are relative to the current record and zero marks the last one. When nothing was
  // returned the loop does not run, so an empty buffer is not read.
  for (ULONG at = 0; at < Returned;) {
    auto* e = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(Buffer.data() + at);
    names.emplace_back(reinterpret_cast<const char16_t*>(e->FileName), e->FileNameLength / sizeof(WCHAR));
    if (!e->NextEntryOffset) break;
    at += e->NextEntryOffset;
  }
  return names;
}

TEST_F(RamFsTest, FileObjectRequestsReadWriteListRenameAndDelete) {
  PFILE_OBJECT dir, file;
  // Called directly because Open passes no create options, and making a directory takes
  // FILE_DIRECTORY_FILE.
  ASSERT_EQ(STATUS_SUCCESS, NtCreateFileObject(reinterpret_cast<PCWSTR>(u"\\Device\\TestRamDisk\\d"),
                                               FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                                               FILE_DIRECTORY_FILE, &dir, nullptr));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\d\\one.txt", FILE_CREATE, &file));
  char text[] = "hello";
  LARGE_INTEGER at{};
  IO_STATUS_BLOCK iosb;
  ASSERT_EQ(STATUS_SUCCESS, NtWriteFileObject(file, text, 5, &at, &iosb));
  char back[8] = {};
  at.QuadPart = 1;
  // Asks for 8 bytes from offset 1 of a 5-byte file and succeeds with the 4 that are left. The
  // zeros already in the array terminate the text.
  ASSERT_EQ(STATUS_SUCCESS, NtReadFileObject(file, back, sizeof back, &at, &iosb));
  EXPECT_EQ(4u, iosb.Information);
  EXPECT_STREQ("ello", back);
  // Offset 5 equals the file size, so there is not a single byte to return and the read fails.
  at.QuadPart = 5;
  EXPECT_EQ(STATUS_END_OF_FILE, NtReadFileObject(file, back, 1, &at, &iosb));

  // Renamed within the volume, then listed by a mask.
  std::u16string to = u"\\d\\two.txt";
  // The name follows the fixed fields without a terminator: 10 characters add 20 bytes. Fields not
  // set below stay zero from the vector.
  std::vector<UCHAR> rename(offsetof(FILE_RENAME_INFORMATION, FileName) + to.size() * sizeof(WCHAR));
  auto* r = reinterpret_cast<PFILE_RENAME_INFORMATION>(rename.data());
  r->FileNameLength = static_cast<ULONG>(to.size() * sizeof(WCHAR));
  std::memcpy(r->FileName, to.data(), r->FileNameLength);
  ASSERT_EQ(STATUS_SUCCESS, NtSetInformationFileObject(file, FileRenameInformation, r, static_cast<ULONG>(rename.size())));
  std::vector<UCHAR> listing(512);
  ULONG returned = 0;
  // The upper-case mask must match the lower-case name, so matching ignores case.
  UNICODE_STRING mask = nttest::CountedString(u"*.TXT");
  ASSERT_EQ(STATUS_SUCCESS, NtQueryDirectoryFileObject(dir, FileDirectoryInformation, listing.data(),
                                                       static_cast<ULONG>(listing.size()), &mask, SL_RESTART_SCAN,
                                                       &returned));
  EXPECT_EQ(std::vector<std::u16string>{u"two.txt"}, ListedNames(listing, returned));
  // With neither a mask nor a restart, the scan goes on from where the first call stopped, and the
  // one match was already given.
  EXPECT_EQ(STATUS_NO_MORE_FILES, NtQueryDirectoryFileObject(dir, FileDirectoryInformation, listing.data(),
                                                             static_cast<ULONG>(listing.size()), nullptr, 0, &returned));

  // A directory with a file in it stays; the file goes at its last close once marked.
  FILE_DISPOSITION_INFORMATION remove = {TRUE};
  EXPECT_EQ(STATUS_DIRECTORY_NOT_EMPTY, NtSetInformationFileObject(dir, FileDispositionInformation, &remove, sizeof remove));
  // The file object follows the rename, so this marks two.txt although it was opened as one.txt.
  ASSERT_EQ(STATUS_SUCCESS, NtSetInformationFileObject(file, FileDispositionInformation, &remove, sizeof remove));
  NtCloseFile(file);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\Device\\TestRamDisk\\d\\two.txt", FILE_OPEN, &file));
  NtCloseFile(dir);
}

TEST_F(RamFsTest, LocksAndShareAccessBetweenOpens) {
  PFILE_OBJECT first, second;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\f", FILE_CREATE, &first));
  // No sharing of delete was granted.
  EXPECT_EQ(STATUS_SHARING_VIOLATION,
            NtCreateFileObject(reinterpret_cast<PCWSTR>(u"\\Device\\TestRamDisk\\f"), DELETE, FILE_SHARE_VALID_FLAGS,
                               FILE_OPEN, 0, &second, nullptr));
  // Accepted, as it asks for the read and write access that the first open shares.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\f", FILE_OPEN, &second));
  // Locks bytes 0 to 9 for first alone. Failing immediately turns a conflict into a status instead
  // of a wait.
  ASSERT_EQ(STATUS_SUCCESS, NtLockFileObject(first, IRP_MN_LOCK, 0, 10, 0, SL_FAIL_IMMEDIATELY | SL_EXCLUSIVE_LOCK));
  char byte = 'x';
  LARGE_INTEGER at{};
  // Byte 0 lies in the locked range, and the lock belongs to another file object.
  EXPECT_EQ(STATUS_FILE_LOCK_CONFLICT, NtWriteFileObject(second, &byte, 1, &at, nullptr));
  // Byte 5 overlaps too, so even a shared lock is refused, with a different status than the write.
  EXPECT_EQ(STATUS_LOCK_NOT_GRANTED, NtLockFileObject(second, IRP_MN_LOCK, 5, 1, 0, SL_FAIL_IMMEDIATELY));
  // The owner's close takes its locks with it.
  NtCloseFile(first);
  EXPECT_EQ(STATUS_SUCCESS, NtWriteFileObject(second, &byte, 1, &at, nullptr));
  // The lock that covered this range went with first, and second never held one.
  EXPECT_EQ(STATUS_RANGE_NOT_LOCKED, NtLockFileObject(second, IRP_MN_UNLOCK_SINGLE, 0, 10, 0, 0));
  NtCloseFile(second);
}

}  // namespace

namespace {

struct WatchContext {
  // Counts the calls, including the one that gives up.
  int Polls = 0;
  bool CreateOnFirstPoll = false;
};

// Asked while the change request waits: makes a change on the first poll, or gives up at once.
BOOLEAN PollWatch(PVOID Context) {
  auto* c = static_cast<WatchContext*>(Context);
  if (c->Polls++ == 0 && c->CreateOnFirstPoll) {
    PFILE_OBJECT made;
    if (NT_SUCCESS(NtCreateFileObject(reinterpret_cast<PCWSTR>(u"\\Device\\TestRamDisk\\made.txt"), FILE_GENERIC_WRITE,
                                      0, FILE_CREATE, 0, &made, nullptr)))
      NtCloseFile(made);
    // FALSE keeps the request waiting, so it ends through the change just made and not through the
    // poll.
    return FALSE;
  }
  // When a change was asked for, later polls go on waiting; otherwise the first poll returns TRUE
  // and the request is cancelled.
  return !c->CreateOnFirstPoll;
}

TEST_F(RamFsTest, AWaitingChangeRequestEndsWithTheChangeOrWhenAbandoned) {
  // The request's polls are waits on the one clock: a virtual clock that runs on by itself
  // brings each at once, whatever clock an earlier test left.
  NtClockUseVirtual(TRUE);
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\", FILE_OPEN, &root));
  std::vector<UCHAR> records(256);
  ULONG returned = 0;
  WatchContext change{0, true};
  ASSERT_EQ(STATUS_SUCCESS, NtNotifyChangeDirectoryFileObject(root, records.data(), static_cast<ULONG>(records.size()),
                                                              FILE_NOTIFY_CHANGE_FILE_NAME, FALSE, &returned, PollWatch,
                                                              &change));
  auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records.data());
  // Checked before the record is read, as a buffer without returned bytes holds nothing to
  // interpret.
  ASSERT_GT(returned, 0u);
  EXPECT_EQ(ULONG(FILE_ACTION_ADDED), r->Action);
  EXPECT_EQ(u"made.txt", std::u16string(reinterpret_cast<const char16_t*>(r->FileName), r->FileNameLength / 2));
  WatchContext gone;
  EXPECT_EQ(STATUS_CANCELLED, NtNotifyChangeDirectoryFileObject(root, records.data(), static_cast<ULONG>(records.size()),
                                                                FILE_NOTIFY_CHANGE_FILE_NAME, FALSE, &returned,
                                                                PollWatch, &gone));
  // One poll was enough: the request is not asked again after it has been abandoned.
  EXPECT_EQ(1, gone.Polls);
  NtCloseFile(root);
}

}  // namespace
