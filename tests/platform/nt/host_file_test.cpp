// Zw file calls on the machine's C: folder.
#include "machine_fixture.h"
#include "ob/object.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Asked for by opens that should not stand in the way of other handles. A share of 0 does the
// opposite: while such a handle is open, other opens for reading, writing or deletion are refused.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Synchronous handles carry a current file position, so Read and Write may leave the offset out.
// Opens with options 0 have no such position, and PositionSizeAndEndOfFile expects an error for a
// read without an offset there.
constexpr ULONG kSync = FILE_SYNCHRONOUS_IO_NONALERT;

// Wraps the Zw calls for tests that act on NT paths and then look at the same files from the host
// through DriveC. Open, Put and Get build on Create, Write and Read. Create, Open, Read, Write,
// SetInfo and RenameTo return the raw status, so that a test can compare refusals as well as
// successes, while Put and Query check for success themselves. A handle from Create or Open
// belongs to the test, which closes it with ZwClose.
class HostFiles : public MachineFolderTest {
 protected:
  // Root, when given, is the directory handle that Path is resolved against. Info receives the
  // Information value of the call, such as FILE_CREATED or FILE_OPENED, which tells what a
  // successful open did.
  static NTSTATUS Create(const std::u16string& Path, ACCESS_MASK Access, ULONG Share,
                         ULONG Disposition, ULONG Options, HANDLE* H, ULONG Attributes = 0,
                         HANDLE Root = nullptr, ULONG_PTR* Info = nullptr) {
    ObjectName n(Path, Root);
    // Zeroed so that Info is 0 and not stack garbage when the call returns without filling the
    // block.
    IO_STATUS_BLOCK iosb = {};
    NTSTATUS s = ZwCreateFile(H, Access, n.Get(), &iosb, nullptr, Attributes, Share, Disposition,
                              Options, nullptr, 0);
    if (Info) *Info = iosb.Information;
    return s;
  }
  // FILE_OPEN does not create anything, so a name that is not there comes back as an error instead
  // of a new empty file.
  static NTSTATUS Open(const std::u16string& Path, ACCESS_MASK Access, ULONG Share, HANDLE* H,
                       ULONG Options = kSync) {
    return Create(Path, Access, Share, FILE_OPEN, Options, H);
  }
  // Creates or replaces a file with the given contents, through the Zw calls.
  static void Put(const std::u16string& Path, const std::string& Data, ULONG Attributes = 0) {
    HANDLE h;
    // A failed ASSERT returns from Put only; the calling test goes on with its next line. Share 0
    // also means that Put cannot run while the test still holds the file open for reading or
    // writing.
    ASSERT_EQ(STATUS_SUCCESS, Create(Path, GENERIC_WRITE, 0, FILE_OVERWRITE_IF,
                                     kSync | FILE_NON_DIRECTORY_FILE, &h, Attributes));
    // The access was granted when the handle was opened, so this works even when the file was just
    // created with FILE_ATTRIBUTE_READONLY. That is how ro.txt gets its contents.
    ASSERT_EQ(STATUS_SUCCESS, Write(h, Data));
    ZwClose(h);
  }
  // Without an Offset a null pointer is passed on, and the data goes to the handle's current
  // position. With one, the position is given for this call, except on append-only handles, which
  // write at the end whatever it says.
  static NTSTATUS Write(HANDLE H, const std::string& Data, LONGLONG* Offset = nullptr) {
    IO_STATUS_BLOCK iosb;
    LARGE_INTEGER o;
    if (Offset) o.QuadPart = *Offset;
    return ZwWriteFile(H, nullptr, nullptr, nullptr, &iosb, const_cast<char*>(Data.data()),
                       static_cast<ULONG>(Data.size()), Offset ? &o : nullptr, nullptr);
  }
  // Out ends up holding just the bytes that were read, and it is empty when the read fails without
  // reporting a count.
  static NTSTATUS Read(HANDLE H, ULONG Length, std::string* Out, LONGLONG* Offset = nullptr) {
    // Out is resized to Information below, so an unset value here could blow the string up to a
    // random size.
    IO_STATUS_BLOCK iosb = {};
    LARGE_INTEGER o;
    if (Offset) o.QuadPart = *Offset;
    // The call writes straight into the string's storage, which must therefore have all Length
    // bytes beforehand.
    Out->assign(Length, '\0');
    NTSTATUS s = ZwReadFile(H, nullptr, nullptr, nullptr, &iosb, Out->data(), Length,
                            Offset ? &o : nullptr, nullptr);
    // A short read is a success with a smaller count: asking for 100 bytes at position 6 of an
    // 11-byte file leaves 5.
    Out->resize(iosb.Information);
    return s;
  }
  // Any failed open gives "<missing>", a sharing violation just as much as an absent file, so
  // handles that do not share reading must be closed first. Contents beyond 4096 bytes are cut
  // off.
  static std::string Get(const std::u16string& Path) {
    HANDLE h;
    if (Open(Path, GENERIC_READ, kShareAll, &h) != STATUS_SUCCESS) return "<missing>";
    std::string data;
    Read(h, 4096, &data);
    ZwClose(h);
    return data;
  }
  // lstat looks at a link itself rather than its target. The name is passed on with its exact
  // case, which lets a test on a case-sensitive host tell NewFile.Txt from NEWFILE.TXT.
  bool HostExists(const std::string& Rel) const {
    struct stat st;
    return ::lstat((DriveC + "/" + Rel).c_str(), &st) == 0;
  }
  // A failed query is recorded as a test failure but does not stop the test; the caller then goes
  // on with the zeroed record.
  template <typename Info>
  static Info Query(HANDLE H, FILE_INFORMATION_CLASS Class) {
    Info info = {};
    IO_STATUS_BLOCK iosb;
    EXPECT_EQ(STATUS_SUCCESS, ZwQueryInformationFile(H, &iosb, &info, sizeof info, Class));
    return info;
  }
  // The length passed is sizeof I, so this suits records of fixed size. A rename record carries
  // its name behind it and goes through RenameTo.
  template <typename Info>
  static NTSTATUS SetInfo(HANDLE H, const Info& I, FILE_INFORMATION_CLASS Class) {
    IO_STATUS_BLOCK iosb;
    return ZwSetInformationFile(H, &iosb, const_cast<Info*>(&I), sizeof I, Class);
  }
  // Target is either a full NT path, which can move the file to another folder, or a bare name,
  // which renames it within the folder it is in at that moment.
  static NTSTATUS RenameTo(HANDLE H, const std::u16string& Target, bool Replace) {
    // The record already contains the first unit of FileName, so adding two bytes for each unit of
    // Target leaves a little to spare. For "DST" that is 6 bytes on top of the record.
    std::vector<UCHAR> buf(sizeof(FILE_RENAME_INFORMATION) + Target.size() * 2);
    auto* r = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
    r->ReplaceIfExists = Replace;
    r->RootDirectory = nullptr;
    // The length counts bytes, not characters, and there is no terminating zero: 6 for "DST".
    r->FileNameLength = static_cast<ULONG>(Target.size() * 2);
    std::copy(Target.begin(), Target.end(), r->FileName);
    IO_STATUS_BLOCK iosb;
    return ZwSetInformationFile(H, &iosb, r, static_cast<ULONG>(buf.size()), FileRenameInformation);
  }
};

// Every case is tried with FILE_OPEN_IF, which would create the file if the name were let through,
// so a wrong acceptance shows up as a success with a handle. Malformed names must be told apart
// from well-formed ones whose folder or device does not exist.
TEST_F(HostFiles, NamesThatWouldLeaveTheFolderOrAreMalformedAreRefused) {
  // The folder has to exist, so that names going through it are refused for their form and not
  // because dir cannot be found.
  ASSERT_EQ(0, ::mkdir((DriveC + "/dir").c_str(), 0755));
  // Two cases probe different length limits. 256 times 'n' is one more than the 255 characters a
  // name component may have. 200 times U+4E2D stays below that, but takes 3 bytes each in UTF-8,
  // 600 in all, more than the 255 bytes a host file name usually allows. The case with the
  // embedded zero passes its length of 12, since a plain literal would end at the zero.
  struct Case {
    std::u16string Path;
    NTSTATUS Status;
  } cases[] = {
      {u"\\??\\C:\\..\\registry.reg", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\dir\\..\\..\\registry.reg", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\.\\dir", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\dir\\\\x", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a:stream", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a*b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a?b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a|b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a<b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a\"b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a/b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\tab\there", STATUS_OBJECT_NAME_INVALID},
      {std::u16string(u"\\??\\C:\\nul\0x", 12), STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\" + std::u16string(256, u'n'), STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\" + std::u16string(200, u'\u4e2d'), STATUS_NAME_TOO_LONG},
      {u"\\??\\C:\\missing\\file", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\D:\\file", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\Device\\Harddisk0\\file", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"C:\\file", STATUS_OBJECT_PATH_SYNTAX_BAD},
  };
  for (const auto& c : cases) {
    HANDLE h = nullptr;
    // The message is cut to 40 characters because two of the names are over 200 long.
    EXPECT_EQ(c.Status, Create(c.Path, GENERIC_WRITE, 0, FILE_OPEN_IF, kSync, &h))
        << nt::Narrow(c.Path.substr(0, 40));
    // h is null again for each case, so this shows that a refused open does not write a handle.
    EXPECT_EQ(nullptr, h);
  }
  EXPECT_FALSE(HostExists("../registry.reg.tmp"));
}

// The links lie inside the C: folder and point out of it. They are tried as a middle component, as
// the last one, and in another case, for names that exist behind the link and for one that does
// not.
TEST_F(HostFiles, HostLinksAreNeverFollowed) {
  std::string outside = Folder + "/outside";
  ASSERT_EQ(0, ::mkdir(outside.c_str(), 0755));
  // The contents are compared again after each group of attempts, since every open asks for
  // GENERIC_ALL and could have changed them.
  WriteHostFile(outside + "/secret", "secret");
  ASSERT_EQ(0, ::symlink(outside.c_str(), (DriveC + "/linkdir").c_str()));
  ASSERT_EQ(0, ::symlink((outside + "/secret").c_str(), (DriveC + "/linkfile").c_str()));
  // LINKDIR\new matters twice: the link is found only by the match without case, and FILE_OPEN_IF
  // would create the file outside if it were followed.
  for (auto path : {u"\\??\\C:\\linkdir\\secret", u"\\??\\C:\\LINKDIR\\new", u"\\??\\C:\\linkfile",
                    u"\\??\\C:\\linkdir"}) {
    HANDLE h;
    EXPECT_EQ(STATUS_ACCESS_DENIED, Create(path, GENERIC_ALL, 0, FILE_OPEN_IF, kSync, &h))
        << nt::Narrow(path);
  }
  EXPECT_EQ("secret", ReadHostFile(outside + "/secret"));
  // DriveC lies directly in Folder, so "../outside" is the folder the links lead to.
  EXPECT_FALSE(HostExists("../outside/new"));
  HANDLE h;
  // Replacing through a link is no way out either.
  ASSERT_EQ(STATUS_SUCCESS, Create(u"\\??\\C:\\plain", GENERIC_ALL, 0, FILE_CREATE, kSync, &h));
  // Only failure is required here, not a particular status. With Replace set, a followed link
  // would overwrite secret with the empty file plain.
  EXPECT_NE(STATUS_SUCCESS, RenameTo(h, u"\\??\\C:\\linkdir\\secret", true));
  ZwClose(h);
  EXPECT_EQ("secret", ReadHostFile(outside + "/secret"));
}

// A name is looked up without regard to case, but a new file gets exactly the spelling it was
// created with. The host side is checked as well, because lookups through Zw alone would hide a
// wrong spelling.
TEST_F(HostFiles, NamesMatchWithoutCaseAndKeepTheCaseTheyWereMadeWith) {
  ASSERT_EQ(0, ::mkdir((DriveC + "/Program Files").c_str(), 0755));
  WriteHostFile(DriveC + "/Program Files/ReadMe.TXT", "hello");
  EXPECT_EQ("hello", Get(u"\\??\\C:\\PROGRAM FILES\\readme.txt"));
  EXPECT_EQ("hello", Get(u"\\DosDevices\\c:\\program files\\README.txt"));

  Put(u"\\??\\C:\\program files\\NewFile.Txt", "new");
  EXPECT_TRUE(HostExists("Program Files/NewFile.Txt"));
  Put(u"\\??\\C:\\PROGRAM FILES\\NEWFILE.TXT", "again");  // the same file, its name kept
  EXPECT_TRUE(HostExists("Program Files/NewFile.Txt"));
  // On a case-sensitive host a second file could exist beside the first; this shows that the
  // second Put did not make one.
  EXPECT_FALSE(HostExists("Program Files/NEWFILE.TXT"));
  EXPECT_EQ("again", ReadHostFile(DriveC + "/Program Files/NewFile.Txt"));

  // \SystemRoot stands for the WINDOWS folder on C:, and System32 has to find the folder spelled
  // system32 on the host.
  Put(u"\\SystemRoot\\System32\\drivers.txt", "sys");
  EXPECT_EQ("sys", ReadHostFile(DriveC + "/WINDOWS/system32/drivers.txt"));
}

TEST_F(HostFiles, RelativeNamesResolveBelowTheRootHandle) {
  HANDLE dir, h;
  ULONG_PTR info;
  ASSERT_EQ(STATUS_SUCCESS, Create(u"\\??\\C:\\Data", FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                   FILE_CREATE, FILE_DIRECTORY_FILE | kSync, &dir, 0, nullptr, &info));
  EXPECT_EQ(static_cast<ULONG_PTR>(FILE_CREATED), info);
  ASSERT_EQ(STATUS_SUCCESS,
            Create(u"inner.bin", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h, 0, dir));
  alignas(8) UCHAR buf[128];
  IO_STATUS_BLOCK iosb;
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryInformationFile(h, &iosb, buf, sizeof buf, FileNameInformation));
  auto* name = reinterpret_cast<FILE_NAME_INFORMATION*>(buf);
  // The name starts at the volume's root, without the drive letter. FileNameLength is in bytes: 30
  // for these 15 characters, hence the division by 2.
  EXPECT_EQ(u"\\Data\\inner.bin", std::u16string(name->FileName, name->FileNameLength / 2));
  ZwClose(h);
  EXPECT_TRUE(HostExists("Data/inner.bin"));
  // From Data this would still land inside C:, but ".." is refused as a component wherever it
  // leads.
  EXPECT_EQ(STATUS_OBJECT_NAME_INVALID,
            Create(u"..\\escape", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h, 0, dir));
  // A leading backslash makes the name absolute, which contradicts the root handle given with it.
  EXPECT_EQ(STATUS_OBJECT_NAME_INVALID,
            Create(u"\\abs", GENERIC_WRITE, 0, FILE_CREATE, kSync, &h, 0, dir));
  // The two type options are checked in both directions: a directory opened as a file, then a file
  // opened as a directory. Each mismatch has its own status.
  EXPECT_EQ(STATUS_FILE_IS_A_DIRECTORY,
            Create(u"\\??\\C:\\Data", GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &h));
  EXPECT_EQ(STATUS_NOT_A_DIRECTORY, Create(u"\\??\\C:\\Data\\inner.bin", GENERIC_READ, kShareAll,
                                           FILE_OPEN, FILE_DIRECTORY_FILE, &h));
  ZwClose(dir);
}

// Each disposition is tried with and without an existing file, apart from FILE_OVERWRITE_IF, which
// is tried on an existing one. Overwriting and superseding both leave an empty file and differ
// only in the Information value they report.
TEST_F(HostFiles, DispositionsFollowWhetherTheFileExists) {
  // Info is compared only after a successful open, so the 0 in the failing rows just fills the
  // column. Contents is what Get returns afterwards, "<missing>" if there is still no file.
  struct Case {
    ULONG Disposition;
    bool Exists;
    NTSTATUS Status;
    ULONG_PTR Info;
    const char* Contents;  // after the open
  } cases[] = {
      {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, "<missing>"},
      {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "old"},
      {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, "<missing>"},
      {FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
      {FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, ""},
  };
  for (const auto& c : cases) {
    ::unlink((DriveC + "/f").c_str());
    // The state is set up from the host, so that a row does not depend on the disposition tried
    // before it.
    if (c.Exists) WriteHostFile(DriveC + "/f", "old");
    HANDLE h = nullptr;
    ULONG_PTR info = 99;
    NTSTATUS s = Create(u"\\??\\C:\\f", GENERIC_READ | GENERIC_WRITE, 0, c.Disposition, kSync, &h,
                        0, nullptr, &info);
    EXPECT_EQ(c.Status, s) << c.Disposition << " " << c.Exists;
    if (NT_SUCCESS(s)) {
      EXPECT_EQ(c.Info, info) << c.Disposition << " " << c.Exists;
      // This must come before Get: the handle shares nothing, so Get's own open would be refused
      // and would read as "<missing>".
      ZwClose(h);
    }
    // Checked for failed opens too: FILE_CREATE on an existing file must leave "old" in place.
    EXPECT_EQ(c.Contents, Get(u"\\??\\C:\\f")) << c.Disposition << " " << c.Exists;
  }
}

// The check works both ways: the second open's access must be allowed by the first one's share,
// and the access already in use must be allowed by the second one's share. In the third row the
// writer shares everything, but the reader shares only reading, so the reader is refused.
TEST_F(HostFiles, ShareAccessFollowsTheRulesBetweenOpenHandles) {
  Put(u"\\??\\C:\\s", "x");
  // FILE_READ_ATTRIBUTES takes no part in sharing, which is why that row succeeds although both
  // sides share nothing.
  struct Case {
    ACCESS_MASK FirstAccess;
    ULONG FirstShare;
    ACCESS_MASK SecondAccess;
    ULONG SecondShare;
    NTSTATUS Status;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, kShareAll, GENERIC_READ, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, STATUS_SUCCESS},
      {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, DELETE, kShareAll, STATUS_SHARING_VIOLATION},
      {GENERIC_READ, kShareAll, DELETE, kShareAll, STATUS_SUCCESS},
      {DELETE, FILE_SHARE_READ, GENERIC_READ, kShareAll, STATUS_SUCCESS},
      {DELETE, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, STATUS_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    // b starts as null so that a refused second open leaves nothing to close.
    HANDLE a, b = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\s", c.FirstAccess, c.FirstShare, &a));
    // The second open spells the name in the other case, so the two handles must be matched by
    // file and not by the text of the name.
    EXPECT_EQ(c.Status, Open(u"\\??\\C:\\S", c.SecondAccess, c.SecondShare, &b))
        << std::hex << c.FirstAccess << " " << c.FirstShare << " " << c.SecondAccess << " "
        << c.SecondShare;
    if (b) ZwClose(b);
    ZwClose(a);
  }
  // A closed handle no longer counts.
  HANDLE a, b;
  // Share 0 would block any later open for data. The writer below succeeds only if ZwClose has
  // taken this handle out of the count.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\s", GENERIC_READ, 0, &a));
  ZwClose(a);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\s", GENERIC_WRITE, 0, &b));
  ZwClose(b);
}

// The attribute is tested at each way in: opening for writing, replacing the contents,
// delete-on-close and deletion by name. Then it is cleared and the same file can be written and
// deleted.
TEST_F(HostFiles, ReadOnlyFilesRefuseWritingAndDeletion) {
  Put(u"\\??\\C:\\ro.txt", "keep", FILE_ATTRIBUTE_READONLY);
  HANDLE h;
  EXPECT_EQ(STATUS_ACCESS_DENIED, Open(u"\\??\\C:\\ro.txt", GENERIC_WRITE, kShareAll, &h));
  // GENERIC_READ alone would be allowed; it is the disposition that would empty the file, so that
  // has to be checked as well.
  EXPECT_EQ(STATUS_ACCESS_DENIED, Create(u"\\??\\C:\\ro.txt", GENERIC_READ, kShareAll,
                                         FILE_OVERWRITE_IF, kSync, &h));
  // The refusal comes at the open, not silently at the close, when the caller could no longer
  // learn of it.
  EXPECT_EQ(STATUS_CANNOT_DELETE, Create(u"\\??\\C:\\ro.txt", DELETE, kShareAll, FILE_OPEN,
                                         FILE_DELETE_ON_CLOSE, &h));
  ObjectName n(u"\\??\\C:\\ro.txt");
  EXPECT_EQ(STATUS_CANNOT_DELETE, ZwDeleteFile(n.Get()));
  FILE_BASIC_INFORMATION basic = {};
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryAttributesFile(n.Get(), &basic));
  // Put asked for READONLY only; ARCHIVE is added to a file when it is created.
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
            basic.FileAttributes);
  EXPECT_EQ("keep", Get(u"\\??\\C:\\ro.txt"));

  // Clearing the attribute allows writing again; HIDDEN and SYSTEM are kept as set.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\ro.txt", FILE_WRITE_ATTRIBUTES, kShareAll, &h));
  basic = {};
  // The new attributes replace the whole set, so leaving READONLY out clears it, and ARCHIVE goes
  // with it. The zero times in the record mean that the file's times stay as they are.
  basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  EXPECT_EQ(STATUS_SUCCESS, SetInfo(h, basic, FileBasicInformation));
  ZwClose(h);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\ro.txt", GENERIC_WRITE, kShareAll, &h));
  ZwClose(h);
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryAttributesFile(n.Get(), &basic));
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), basic.FileAttributes);
  EXPECT_EQ(STATUS_SUCCESS, ZwDeleteFile(n.Get()));
  EXPECT_FALSE(HostExists("ro.txt"));
}

// The access granted at the open decides what a handle may do later. Each refused call here would
// change the file or its name if it got through, except for the read on w, and the final Get shows
// that the contents are untouched.
TEST_F(HostFiles, HandleAccessIsCheckedOnEveryCall) {
  Put(u"\\??\\C:\\a", "abc");
  HANDLE r;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\a", GENERIC_READ, kShareAll, &r));
  EXPECT_EQ(STATUS_ACCESS_DENIED, Write(r, "x"));
  // The end of file is 0 here, so an accepted call would empty the file.
  FILE_END_OF_FILE_INFORMATION eof = {};
  EXPECT_EQ(STATUS_ACCESS_DENIED, SetInfo(r, eof, FileEndOfFileInformation));
  FILE_DISPOSITION_INFORMATION del = {TRUE};
  EXPECT_EQ(STATUS_ACCESS_DENIED, SetInfo(r, del, FileDispositionInformation));
  EXPECT_EQ(STATUS_ACCESS_DENIED, RenameTo(r, u"b", false));
  ZwClose(r);
  HANDLE w;
  // FILE_WRITE_DATA alone carries no right to read, so the check is not just about protecting
  // files from writes.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\a", FILE_WRITE_DATA, kShareAll, &w));
  std::string data;
  EXPECT_EQ(STATUS_ACCESS_DENIED, Read(w, 3, &data));
  ZwClose(w);
  // The old handle value must stop working once it is closed, even though it was good for writing
  // a moment ago.
  EXPECT_EQ(STATUS_INVALID_HANDLE, Write(w, "x"));
  EXPECT_EQ("abc", Get(u"\\??\\C:\\a"));
}

// Covers the two ways to mark a file for deletion, by option at the open and by disposition on a
// handle. Either way the name goes when the last handle closes.
TEST_F(HostFiles, DeleteOnCloseTakesEffectWithTheLastHandle) {
  HANDLE first, second, h;
  ASSERT_EQ(STATUS_SUCCESS, Create(u"\\??\\C:\\tmp.dat", GENERIC_WRITE | DELETE, kShareAll,
                                   FILE_CREATE, kSync | FILE_DELETE_ON_CLOSE, &first));
  // A second open is still allowed here, because the delete-on-close mark takes effect only when
  // first is closed.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\tmp.dat", GENERIC_READ, kShareAll, &second));
  ZwClose(first);
  EXPECT_TRUE(HostExists("tmp.dat"));  // still open
  // From now on the file is only waiting for second to close, and new opens are refused even
  // though the name can still be seen on the host.
  EXPECT_EQ(STATUS_DELETE_PENDING, Open(u"\\??\\C:\\tmp.dat", GENERIC_READ, kShareAll, &h));
  auto standard = Query<FILE_STANDARD_INFORMATION>(second, FileStandardInformation);
  EXPECT_TRUE(standard.DeletePending);
  ZwClose(second);
  EXPECT_FALSE(HostExists("tmp.dat"));

  // The disposition can be set and taken back while the handle is open.
  Put(u"\\??\\C:\\kept", "k");
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\kept", DELETE, kShareAll, &h));
  EXPECT_EQ(STATUS_SUCCESS, SetInfo(h, FILE_DISPOSITION_INFORMATION{TRUE}, FileDispositionInformation));
  EXPECT_EQ(STATUS_SUCCESS, SetInfo(h, FILE_DISPOSITION_INFORMATION{FALSE}, FileDispositionInformation));
  ZwClose(h);
  EXPECT_TRUE(HostExists("kept"));

  // Directories go only when empty.
  ASSERT_EQ(STATUS_SUCCESS, Create(u"\\??\\C:\\d", DELETE | FILE_LIST_DIRECTORY, kShareAll,
                                   FILE_CREATE, FILE_DIRECTORY_FILE, &h));
  Put(u"\\??\\C:\\d\\x", "x");
  // Emptiness is checked when the disposition is set, so the caller gets the error at once and the
  // directory is not marked.
  EXPECT_EQ(STATUS_DIRECTORY_NOT_EMPTY,
            SetInfo(h, FILE_DISPOSITION_INFORMATION{TRUE}, FileDispositionInformation));
  ObjectName x(u"\\??\\C:\\d\\x");
  EXPECT_EQ(STATUS_SUCCESS, ZwDeleteFile(x.Get()));
  // The same handle succeeds once x is gone; the earlier refusal leaves no trace.
  EXPECT_EQ(STATUS_SUCCESS, SetInfo(h, FILE_DISPOSITION_INFORMATION{TRUE}, FileDispositionInformation));
  ZwClose(h);
  EXPECT_FALSE(HostExists("d"));
}

// Follows one handle through a series of renames. Each step starts from the name the step before
// it left, so their order matters.
TEST_F(HostFiles, RenameReplacesOnlyWhenAsked) {
  Put(u"\\??\\C:\\src", "source");
  Put(u"\\??\\C:\\dst", "target");
  ASSERT_EQ(0, ::mkdir((DriveC + "/Sub").c_str(), 0755));
  HANDLE h;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\src", DELETE | GENERIC_READ, 0, &h));
  // DST is found to be the existing dst, since the collision check ignores case as well.
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, RenameTo(h, u"DST", false));
  EXPECT_EQ("target", Get(u"\\??\\C:\\dst"));
  HANDLE busy;
  // busy shares everything, deletion included, and still keeps the target from being replaced.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\dst", GENERIC_READ, kShareAll, &busy));
  EXPECT_EQ(STATUS_ACCESS_DENIED, RenameTo(h, u"dst", true));  // the target is open
  ZwClose(busy);
  EXPECT_EQ(STATUS_SUCCESS, RenameTo(h, u"dst", true));
  EXPECT_FALSE(HostExists("src"));
  // The handle follows the file, wherever it goes.
  EXPECT_EQ(STATUS_SUCCESS, RenameTo(h, u"\\??\\C:\\sub\\Moved", false));
  EXPECT_EQ(STATUS_SUCCESS, RenameTo(h, u"MOVED", false));  // only the case changes
  // The bare name was taken relative to Sub, where the file is now, not to the folder it was
  // opened in. It did not collide with itself either, although Replace was false.
  EXPECT_TRUE(HostExists("Sub/MOVED"));
  // A rename cannot leave the volume. The status differs from the STATUS_OBJECT_PATH_NOT_FOUND
  // that an open on D: gives.
  EXPECT_EQ(STATUS_NOT_SAME_DEVICE, RenameTo(h, u"\\??\\D:\\x", false));
  ZwClose(h);
  EXPECT_EQ("source", ReadHostFile(DriveC + "/Sub/MOVED"));
  EXPECT_FALSE(HostExists("dst"));
}

// One file goes through a chain of sizes, 11, 21, 5 and 2, and each step relies on the one before.
TEST_F(HostFiles, PositionSizeAndEndOfFile) {
  HANDLE h;
  ASSERT_EQ(STATUS_SUCCESS, Create(u"\\??\\C:\\p", GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE,
                                   kSync, &h));
  ASSERT_EQ(STATUS_SUCCESS, Write(h, "hello "));
  ASSERT_EQ(STATUS_SUCCESS, Write(h, "world"));
  // The two writes gave no offset, so the second continued where the first stopped: 6 + 5 = 11.
  EXPECT_EQ(11, Query<FILE_POSITION_INFORMATION>(h, FilePositionInformation).CurrentByteOffset.QuadPart);
  std::string data;
  // At position 11 of 11 there is nothing left, which is an error status and not a success with
  // zero bytes.
  EXPECT_EQ(STATUS_END_OF_FILE, Read(h, 4, &data));
  FILE_POSITION_INFORMATION pos = {};
  pos.CurrentByteOffset.QuadPart = 6;
  ASSERT_EQ(STATUS_SUCCESS, SetInfo(h, pos, FilePositionInformation));
  EXPECT_EQ(STATUS_SUCCESS, Read(h, 100, &data));
  EXPECT_EQ("world", data);
  LONGLONG at = 2;
  // An explicit offset is used instead of the current position: bytes 2 to 4 of "hello world".
  EXPECT_EQ(STATUS_SUCCESS, Read(h, 3, &data, &at));
  EXPECT_EQ("llo", data);
  at = 20;
  EXPECT_EQ(STATUS_SUCCESS, Write(h, "!", &at));  // past the end: the gap reads as zeros
  auto standard = Query<FILE_STANDARD_INFORMATION>(h, FileStandardInformation);
  // One byte written at offset 20 makes the file 21 bytes long.
  EXPECT_EQ(21, standard.EndOfFile.QuadPart);
  EXPECT_FALSE(standard.Directory);
  FILE_END_OF_FILE_INFORMATION eof = {};
  eof.EndOfFile.QuadPart = 5;
  ASSERT_EQ(STATUS_SUCCESS, SetInfo(h, eof, FileEndOfFileInformation));
  at = 0;
  EXPECT_EQ(STATUS_SUCCESS, Read(h, 100, &data, &at));
  EXPECT_EQ("hello", data);
  FILE_ALLOCATION_INFORMATION alloc = {};
  alloc.AllocationSize.QuadPart = 2;
  // An allocation smaller than the file cuts the data too, so the end of file drops from 5 to 2.
  ASSERT_EQ(STATUS_SUCCESS, SetInfo(h, alloc, FileAllocationInformation));
  EXPECT_EQ(2, Query<FILE_STANDARD_INFORMATION>(h, FileStandardInformation).EndOfFile.QuadPart);
  at = -5;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Read(h, 1, &data, &at));
  ZwClose(h);

  // Without synchronous I/O there is no current position to fall back on.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\p", GENERIC_READ, kShareAll, &h, 0));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Read(h, 1, &data));
  ZwClose(h);
}

TEST_F(HostFiles, AppendOnlyHandlesWriteAtTheEnd) {
  Put(u"\\??\\C:\\log", "one");
  HANDLE h;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\log", FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, &h));
  // Offset 0 would overwrite "one" on a normal handle. With FILE_APPEND_DATA but no
  // FILE_WRITE_DATA, the offset is ignored and the data goes to the end.
  LONGLONG at = 0;
  EXPECT_EQ(STATUS_SUCCESS, Write(h, "two", &at));
  ZwClose(h);
  EXPECT_EQ("onetwo", Get(u"\\??\\C:\\log"));
}

// The handle remembers its mask and how far it has got, so a listing can be spread over several
// calls. A restart takes a new mask and begins again.
TEST_F(HostFiles, DirectoryListingTakesAMaskAndContinuesAcrossCalls) {
  ASSERT_EQ(0, ::mkdir((DriveC + "/list").c_str(), 0755));
  // The mixed case shows that both mask and order ignore it. The five bytes of contents come back
  // later as the EndOfFile of c.log.
  for (auto n : {"a.txt", "B.TXT", "c.log", "readme"}) WriteHostFile(DriveC + "/list/" + n, "12345");
  ASSERT_EQ(0, ::mkdir((DriveC + "/list/sub.txt").c_str(), 0755));
  // Matches *.TXT by name, but must not appear in the listing.
  ASSERT_EQ(0, ::symlink("/etc/passwd", (DriveC + "/list/link.txt").c_str()));
  HANDLE dir;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\LIST", FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                 &dir, FILE_DIRECTORY_FILE | kSync));

  // A buffer with room for about one record at a time.
  alignas(8) UCHAR buf[offsetof(FILE_BOTH_DIR_INFORMATION, FileName) + 20];
  UNICODE_STRING mask;
  RtlInitUnicodeString(&mask, u"*.TXT");
  std::vector<std::pair<std::u16string, ULONG>> seen;
  IO_STATUS_BLOCK iosb;
  NTSTATUS s;
  bool first = true;
  // The mask goes with the first call only; later calls pass null and continue with the one the
  // handle kept. The loop ends on any status other than success, which is checked below it.
  while ((s = ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, buf, sizeof buf,
                                   FileBothDirectoryInformation, FALSE, first ? &mask : nullptr,
                                   FALSE)) == STATUS_SUCCESS) {
    first = false;
    // NextEntryOffset counts from the current record, not from the start of the buffer, and is 0
    // in the last one.
    for (ULONG off = 0;;) {
      auto* e = reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(buf + off);
      seen.emplace_back(std::u16string(e->FileName, e->FileNameLength / 2), e->FileAttributes);
      if (!e->NextEntryOffset) break;
      off += e->NextEntryOffset;
    }
  }
  EXPECT_EQ(STATUS_NO_MORE_FILES, s);
  // a.txt, B.TXT and sub.txt remain: the link is left out, and the directory is listed like the
  // files. B.TXT comes second, where an order by byte value would put it first.
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(u"a.txt", seen[0].first);
  EXPECT_EQ(u"B.TXT", seen[1].first);
  EXPECT_EQ(u"sub.txt", seen[2].first);
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_DIRECTORY), seen[2].second);

  // Restarting with a roomy buffer returns everything in one call, chained.
  alignas(8) UCHAR big[4096];
  RtlInitUnicodeString(&mask, u"*");
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, big,
                                                 sizeof big, FileDirectoryInformation, FALSE,
                                                 &mask, TRUE));
  int count = 0;
  // count goes up only when moving on to another record, so it ends one below the number of
  // records.
  for (ULONG off = 0;; ++count) {
    auto* e = reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(big + off);
    // Records begin on 8-byte boundaries because they hold 64-bit fields.
    EXPECT_EQ(0u, off % 8);
    if (std::u16string(e->FileName, e->FileNameLength / 2) == u"c.log") {
      EXPECT_EQ(5, e->EndOfFile.QuadPart);
    }
    if (!e->NextEntryOffset) break;
    off += e->NextEntryOffset;
  }
  // The four files and sub.txt; neither the link nor entries for "." and ".." are counted.
  EXPECT_EQ(5, count + 1);

  RtlInitUnicodeString(&mask, u"*.none");
  // A search that finds nothing at all gives this status, while one that has run out of further
  // matches gives STATUS_NO_MORE_FILES.
  EXPECT_EQ(STATUS_NO_SUCH_FILE,
            ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, big, sizeof big,
                                 FileDirectoryInformation, FALSE, &mask, TRUE));
  ZwClose(dir);
}

TEST_F(HostFiles, MasksMatchLikeTheSystemDoes) {
  ASSERT_EQ(0, ::mkdir((DriveC + "/m").c_str(), 0755));
  for (auto n : {"abc", "abc.txt", "abd.txt", "x.tar.gz"}) WriteHostFile(DriveC + "/m/" + n, "");
  HANDLE dir;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\m", FILE_LIST_DIRECTORY, kShareAll, &dir,
                                 FILE_DIRECTORY_FILE));
  // Names lists the matches in the order the listing returns them, since the vectors are compared
  // whole. "a*t" leaves out abc because the name must end in t.
  struct Case {
    const char16_t* Mask;
    std::vector<std::u16string> Names;
  } cases[] = {
      {u"ab?.txt", {u"abc.txt", u"abd.txt"}},
      {u"*c*", {u"abc", u"abc.txt"}},
      {u"ABC", {u"abc"}},
      {u"*.gz", {u"x.tar.gz"}},
      {u"a*t", {u"abc.txt", u"abd.txt"}},
      {u"abc\"*", {u"abc", u"abc.txt"}},  // DOS dot: a dot or the end
  };
  for (const auto& c : cases) {
    UNICODE_STRING mask;
    RtlInitUnicodeString(&mask, c.Mask);
    alignas(8) UCHAR buf[4096];
    IO_STATUS_BLOCK iosb;
    std::vector<std::u16string> names;
    // Restarting on each call lets one handle serve every mask. The results are read from this
    // single call, so they must fit into buf.
    NTSTATUS s = ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, buf, sizeof buf,
                                      FileNamesInformation, FALSE, &mask, TRUE);
    // If the query fails, names stays empty and the comparison below reports it.
    for (ULONG off = 0; s == STATUS_SUCCESS;) {
      auto* e = reinterpret_cast<FILE_NAMES_INFORMATION*>(buf + off);
      names.emplace_back(e->FileName, e->FileNameLength / 2);
      if (!e->NextEntryOffset) break;
      off += e->NextEntryOffset;
    }
    EXPECT_EQ(c.Names, names) << nt::Narrow(c.Mask);
  }
  ZwClose(dir);
}

TEST_F(HostFiles, VolumeSizeComesFromTheHostFileSystem) {
  HANDLE root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\??\\C:\\", FILE_READ_ATTRIBUTES, kShareAll, &root, 0));
  FILE_FS_FULL_SIZE_INFORMATION full = {};
  IO_STATUS_BLOCK iosb;
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryVolumeInformationFile(root, &iosb, &full, sizeof full,
                                                         FileFsFullSizeInformation));
  struct statvfs v;
  ASSERT_EQ(0, ::statvfs(DriveC.c_str(), &v));
  // statvfs counts f_blocks in units of f_frsize, so one allocation unit corresponds to one such
  // fragment.
  EXPECT_EQ(static_cast<LONGLONG>(v.f_blocks), full.TotalAllocationUnits.QuadPart);
  EXPECT_EQ(512u, full.BytesPerSector);
  // With fragments of 4096 bytes, for example, this is 8 sectors of 512.
  EXPECT_EQ(v.f_frsize, full.SectorsPerAllocationUnit * 512ull);
  LONGLONG bytes = full.TotalAllocationUnits.QuadPart * full.SectorsPerAllocationUnit * 512;
  EXPECT_EQ(static_cast<LONGLONG>(v.f_blocks) * static_cast<LONGLONG>(v.f_frsize), bytes);

  FILE_FS_SIZE_INFORMATION size = {};
  ASSERT_EQ(STATUS_SUCCESS,
            ZwQueryVolumeInformationFile(root, &iosb, &size, sizeof size, FileFsSizeInformation));
  EXPECT_EQ(full.TotalAllocationUnits.QuadPart, size.TotalAllocationUnits.QuadPart);
  // Four bytes cannot hold the record; the call must say so and not fill in a part of it.
  EXPECT_EQ(STATUS_INFO_LENGTH_MISMATCH,
            ZwQueryVolumeInformationFile(root, &iosb, &size, 4, FileFsSizeInformation));
  FILE_DISPOSITION_INFORMATION del = {TRUE};
  // The root was opened with FILE_READ_ATTRIBUTES only, so it cannot be marked for deletion
  // through this handle.
  EXPECT_EQ(STATUS_ACCESS_DENIED, SetInfo(root, del, FileDispositionInformation));
  ZwClose(root);
}

TEST_F(HostFiles, NothingIsServedWithoutAMachine) {
  // Without an attached machine no folder stands behind C:, so even FILE_OPEN_IF has nowhere to
  // create the file.
  NtMachineDetach();
  HANDLE h;
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND,
            Create(u"\\??\\C:\\x", GENERIC_READ, 0, FILE_OPEN_IF, kSync, &h));
  // Attached again so that the test ends in the state it began with.
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
}

}  // namespace
