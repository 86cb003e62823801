// Listing directories: the dot entries, the search expression, the room a caller gives, the
// sizes and short names reported, and the end of the listing.
#include <cstring>
#include <thread>
#include <vector>

#include "volume_fixture.h"

namespace {

using DirectoryControl = VolumeTest;

struct Listing {
  NTSTATUS Status;
  std::vector<std::u16string> Names;
  std::vector<FILE_BOTH_DIR_INFORMATION> Entries;
  std::vector<std::u16string> ShortNames;
};

Listing List(PFILE_OBJECT Dir, ULONG Length, const std::u16string& Expression = u"", UCHAR Flags = 0) {
  std::vector<UCHAR> buffer(Length + 8);
  UNICODE_STRING expression{static_cast<USHORT>(Expression.size() * 2), static_cast<USHORT>(Expression.size() * 2),
                            const_cast<char16_t*>(Expression.data())};
  IO_STATUS_BLOCK iosb{};
  Listing out{};
  out.Status = VolumeTest::SendFileRequest(Dir, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY,
                                           [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
                                             Irp->UserBuffer = buffer.data();
                                             Sp->Flags = Flags;
                                             Sp->Parameters.QueryDirectory.Length = Length;
                                             Sp->Parameters.QueryDirectory.FileName =
                                                 Expression.empty() ? nullptr : &expression;
                                             Sp->Parameters.QueryDirectory.FileInformationClass =
                                                 FileBothDirectoryInformation;
                                           },
                                           &iosb);
  if (!NT_SUCCESS(out.Status) && out.Status != STATUS_BUFFER_OVERFLOW) return out;
  for (ULONG at = 0; iosb.Information;) {
    FILE_BOTH_DIR_INFORMATION e;
    std::memcpy(&e, buffer.data() + at, sizeof(e));
    auto* name = reinterpret_cast<const char16_t*>(buffer.data() + at + offsetof(FILE_BOTH_DIR_INFORMATION, FileName));
    out.Names.emplace_back(name, e.FileNameLength / 2);
    out.ShortNames.emplace_back(reinterpret_cast<const char16_t*>(e.ShortName), static_cast<UCHAR>(e.ShortNameLength) / 2);
    out.Entries.push_back(e);
    if (!e.NextEntryOffset) break;
    at += e.NextEntryOffset;
  }
  return out;
}

constexpr ULONG ROOMY = 4096;

TEST_F(DirectoryControl, ASubdirectoryListsItsDotEntriesFirstAndTheRootNone) {
  formatter.AddDirectory(u"sub");
  formatter.AddFile(u"sub/one", "1");
  formatter.AddFile(u"top", "t");
  PFILE_OBJECT sub, root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\sub", FILE_OPEN, &sub, FILE_GENERIC_READ));
  Listing l = List(sub, ROOMY);
  ASSERT_EQ(STATUS_SUCCESS, l.Status);
  EXPECT_EQ((std::vector<std::u16string>{u".", u"..", u"one"}), l.Names);
  EXPECT_EQ(STATUS_NO_MORE_FILES, List(sub, ROOMY).Status);
  Close(sub);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  l = List(root, ROOMY);
  EXPECT_EQ((std::vector<std::u16string>{u"sub", u"top"}), l.Names);
  Close(root);
}

TEST_F(DirectoryControl, ExpressionsMatchAsTheHandleAsksAndANoMatchIsNoSuchFile) {
  for (const char16_t* n : {u"a.txt", u"b.TXT", u"c.bin"}) formatter.AddFile(n, "x");
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  EXPECT_EQ((std::vector<std::u16string>{u"a.txt", u"b.TXT"}), List(root, ROOMY, u"*.txt").Names);
  Close(root);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  EXPECT_EQ((std::vector<std::u16string>{u"a.txt"}), List(root, ROOMY, u"A.TXT").Names)
      << "a handle opened without case sensitivity matches any case";
  Close(root);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  EXPECT_EQ(STATUS_NO_SUCH_FILE, List(root, ROOMY, u"*.doc").Status);
  Close(root);
}

TEST_F(DirectoryControl, EntriesThatDoNotFitWaitForTheNextQuery) {
  formatter.AddDirectory(u"d");
  for (const char16_t* n : {u"d/aaaa", u"d/bbbb", u"d/cccc"}) formatter.AddFile(n, "x");
  PFILE_OBJECT d;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\d", FILE_OPEN, &d, FILE_GENERIC_READ));
  constexpr ULONG FIXED = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
  constexpr ULONG ENTRY = (FIXED + 8 + 7) & ~7u;  // a four-character name, aligned
  // Room for the two dot entries, "aaaa" and half of "bbbb".
  Listing l = List(d, 3 * ENTRY + FIXED / 2);
  EXPECT_EQ((std::vector<std::u16string>{u".", u"..", u"aaaa"}), l.Names);
  l = List(d, ROOMY);
  EXPECT_EQ((std::vector<std::u16string>{u"bbbb", u"cccc"}), l.Names) << "the entry that did not fit comes first";
  Close(d);
  // A dot entry that does not fit is not lost either.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\d", FILE_OPEN, &d, FILE_GENERIC_READ));
  constexpr ULONG DOT_ENTRY = (FIXED + 2 + 7) & ~7u;
  EXPECT_EQ((std::vector<std::u16string>{u"."}), List(d, DOT_ENTRY + FIXED + 2).Names) << "no room for \"..\"";
  EXPECT_EQ((std::vector<std::u16string>{u"..", u"aaaa", u"bbbb", u"cccc"}), List(d, ROOMY).Names);
  Close(d);
}

TEST_F(DirectoryControl, AFirstEntryTooLongIsCutAndReportedAsOverflow) {
  formatter.AddFile(u"a-rather-long-file-name.text", "x");
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  Listing l = List(root, offsetof(FILE_BOTH_DIR_INFORMATION, FileName) + 8);
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, l.Status);
  ASSERT_EQ(1u, l.Names.size());
  EXPECT_EQ(u"a-ra", l.Names[0]);
  Close(root);
}

TEST_F(DirectoryControl, SizesRoundToBlocksAndShortNamesComeFrom83LongNames) {
  formatter.AddFile(u"REPORT.TXT", std::string(2049, 'r'));
  formatter.AddFile(u"EXACTLY.BIN", std::string(2048, 'e'));
  formatter.AddFile(u"has space.txt", "s");
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  Listing l = List(root, ROOMY);
  ASSERT_EQ((std::vector<std::u16string>{u"EXACTLY.BIN", u"REPORT.TXT", u"has space.txt"}), l.Names);
  EXPECT_EQ(2048, l.Entries[0].AllocationSize.QuadPart);
  EXPECT_EQ(2049, l.Entries[1].EndOfFile.QuadPart);
  EXPECT_EQ(4096, l.Entries[1].AllocationSize.QuadPart);
  EXPECT_EQ(u"REPORT.TXT", l.ShortNames[1]);
  EXPECT_EQ(u"", l.ShortNames[2]) << "a name with a space has no short form of itself";
  Close(root);
}

TEST_F(DirectoryControl, TheIdClassesPlaceTheNameAfterAZeroIdAndIdBothKeepsTheShortName) {
  formatter.AddFile(u"REPORT.TXT", std::string(2049, 'r'));
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  struct Row {
    FILE_INFORMATION_CLASS Class;
    ULONG IdAt, NameAt;
    bool ShortName;
  };
  const Row rows[] = {
      {FileIdBothDirectoryInformation, offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId),
       offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName), true},
      {FileIdFullDirectoryInformation, offsetof(FILE_ID_FULL_DIR_INFORMATION, FileId),
       offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName), false},
  };
  for (const Row& r : rows) {
    std::vector<UCHAR> buffer(ROOMY, 0xCC);
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(STATUS_SUCCESS, SendFileRequest(root, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY,
                                              [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
                                                Irp->UserBuffer = buffer.data();
                                                Sp->Flags = SL_RESTART_SCAN | SL_RETURN_SINGLE_ENTRY;
                                                Sp->Parameters.QueryDirectory.Length = ROOMY;
                                                Sp->Parameters.QueryDirectory.FileInformationClass = r.Class;
                                              },
                                              &iosb))
        << r.Class;
    FILE_BOTH_DIR_INFORMATION common;  // the fields every rich class shares
    std::memcpy(&common, buffer.data(), offsetof(FILE_BOTH_DIR_INFORMATION, FileName));
    EXPECT_EQ(r.NameAt + 20, iosb.Information) << r.Class;
    EXPECT_EQ(20u, common.FileNameLength) << r.Class;
    EXPECT_EQ(0, std::memcmp(buffer.data() + r.NameAt, u"REPORT.TXT", 20)) << r.Class;
    EXPECT_EQ(2049, common.EndOfFile.QuadPart) << r.Class;
    EXPECT_EQ(4096, common.AllocationSize.QuadPart) << r.Class;
    LONGLONG id = -1;
    std::memcpy(&id, buffer.data() + r.IdAt, sizeof id);
    EXPECT_EQ(0, id) << r.Class;
    if (r.ShortName) {
      EXPECT_EQ(20, common.ShortNameLength);
      EXPECT_EQ(0, std::memcmp(common.ShortName, u"REPORT.TXT", 20));
    }
  }
  Close(root);
}

TEST_F(DirectoryControl, AWatchOnADirectoryHearsOfACreate) {
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  std::vector<UCHAR> buffer(256);
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(root);
  PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
  irp->UserIosb = &iosb;
  irp->UserEvent = &done;
  irp->UserBuffer = buffer.data();
  irp->Tail.Overlay.OriginalFileObject = root;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
  sp->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
  sp->FileObject = root;
  sp->Parameters.NotifyDirectory.Length = static_cast<ULONG>(buffer.size());
  sp->Parameters.NotifyDirectory.CompletionFilter = FILE_NOTIFY_CHANGE_FILE_NAME;
  EXPECT_EQ(STATUS_PENDING, Unlocked([&] { return IoCallDriver(dev, irp); }));
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\seen.txt", FILE_CREATE, &f));
  ASSERT_NE(0, KeReadStateEvent(&done));
  EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
  auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer.data());
  EXPECT_EQ(static_cast<ULONG>(FILE_ACTION_ADDED), r->Action);
  EXPECT_EQ(u"seen.txt", std::u16string(reinterpret_cast<const char16_t*>(r->FileName), r->FileNameLength / 2));
  Close(f);
  Close(root);
}

// A restart on a handle whose query is under way waits for it: the query ends with its own
// expression and place, and the restart lists afresh with the new expression.
TEST_F(DirectoryControl, ARestartWaitsForTheQueryInProgressOnItsHandle) {
  for (const char16_t* n : {u"a1", u"a2", u"b1", u"b2"}) formatter.AddFile(n, "x");
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  const Ccb* handle = reinterpret_cast<const Ccb*>(reinterpret_cast<ULONG_PTR>(root->FsContext2) & ~TYPE_OF_OPEN_MASK);
  KEVENT parked, resume;
  KeInitializeEvent(&parked, NotificationEvent, FALSE);
  KeInitializeEvent(&resume, NotificationEvent, FALSE);
  bool first = true;
  formatter.BeforeFindNext = [&] {
    if (!first) return;
    first = false;
    KeSetEvent(&parked, 0, FALSE);
    Unlocked([&] { return KeWaitForSingleObject(&resume, Executive, KernelMode, FALSE, nullptr); });
  };
  Listing under, restarted;
  std::thread query([&] { under = List(root, ROOMY, u"a*"); });
  EXPECT_TRUE(WaitInCore([&] { return KeReadStateEvent(&parked) != 0; }, "the first query to reach the formatter"));
  std::thread restart([&] { restarted = List(root, ROOMY, u"b*", SL_RESTART_SCAN); });
  EXPECT_TRUE(WaitInCore([&] { return handle->EnumerationMutex.Contention != 0; },
                         "the restart to wait for the query in progress"));
  KeSetEvent(&resume, 0, FALSE);
  Unlocked([&] {
    query.join();
    restart.join();
    return 0;
  });
  formatter.BeforeFindNext = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, under.Status);
  EXPECT_EQ((std::vector<std::u16string>{u"a1", u"a2"}), under.Names);
  EXPECT_EQ(STATUS_SUCCESS, restarted.Status);
  EXPECT_EQ((std::vector<std::u16string>{u"b1", u"b2"}), restarted.Names);
  Close(root);
}

}  // namespace
