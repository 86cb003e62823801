// Information of files and directories: queries answered from the Fcb (through IRPs and the
// fast paths), changes of attributes, times, sizes and the delete disposition, and flushes.
#include <vector>

#include "volume_fixture.h"

namespace {

using FileInfo = VolumeTest;

// Sends information, rename, delete and flush requests to files on a volume whose formatter keeps
// its nodes in memory, and compares the answers with what the formatter holds. Requests name files
// as "\dir\f.bin", while the formatter's own lookups take "dir/f.bin"; a node that is gone reads
// here as "<missing>". The formatter's Refuse switches and the fake drive's status words make a
// chosen step fail, and they are taken back before steps that must succeed. Order matters: the
// tests look for written data after a flush or close, and for a delete after the last close.
std::string OnMedium(MemoryFormatter& M, const std::u16string& Path) {
  MemoryFormatter::Node* n = M.Find(Path);
  return n ? std::string(n->Data.begin(), n->Data.end()) : "<missing>";
}

TEST_F(FileInfo, QueriesAnswerTheSizesTimesAndNameOfAFile) {
  formatter.AddDirectory(u"dir");
  PFILE_OBJECT f, d;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dir\\f.bin", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, std::string(3000, 'q')));
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(STATUS_SUCCESS, Query(f, FileStandardInformation, &standard));
  EXPECT_EQ(3000, standard.EndOfFile.QuadPart);
  // Room is counted in units of 1024 bytes: 3000 bytes need three of them, 3072.
  EXPECT_EQ(3072, standard.AllocationSize.QuadPart);
  EXPECT_FALSE(standard.Directory);
  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(STATUS_SUCCESS, Query(f, FileBasicInformation, &basic));
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_NORMAL), basic.FileAttributes);
  EXPECT_NE(0, basic.LastWriteTime.QuadPart);
  EXPECT_EQ(0, basic.LastAccessTime.QuadPart);

  // FILE_NAME_INFORMATION ends in an array of one character, so More supplies the room for the
  // rest of the name directly behind it.
  struct {
    FILE_NAME_INFORMATION Head;
    WCHAR More[32];
  } name{};
  ASSERT_EQ(STATUS_SUCCESS, Query(f, FileNameInformation, &name));
  // FileNameLength counts bytes: the ten characters of the name give 20, halved here for the
  // string's length.
  EXPECT_EQ(std::u16string(u"\\dir\\f.bin"),
            std::u16string(reinterpret_cast<char16_t*>(name.Head.FileName), name.Head.FileNameLength / 2));
  // Eight bytes: the length field and room for just two characters of the name.
  UCHAR tiny[sizeof(ULONG) + 4];
  IO_STATUS_BLOCK iosb{};
  // The overflow status is a warning, not an error: the part that fits is still returned, so
  // Information must be 8 and not 0.
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW,
            InformationRequest(IRP_MJ_QUERY_INFORMATION, f, FileNameInformation, tiny, sizeof(tiny), &iosb));
  EXPECT_EQ(sizeof(tiny), iosb.Information) << "a cut name fills the buffer";

  FILE_STANDARD_INFORMATION fast{};
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(f);
  // Calls the fast path directly, without an IRP. TRUE as the second argument allows it to wait; a
  // FALSE answer would mean that the caller has to send an IRP instead.
  EXPECT_TRUE(Unlocked([&] { return dev->DriverObject->FastIoDispatch->FastIoQueryStandardInfo(f, TRUE, &fast, &iosb, dev); }));
  EXPECT_EQ(3000, fast.EndOfFile.QuadPart);
  Close(f);

  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dir", FILE_OPEN, &d, FILE_GENERIC_READ));
  ASSERT_EQ(STATUS_SUCCESS, Query(d, FileStandardInformation, &standard));
  EXPECT_TRUE(standard.Directory);
  // The structure still held the file's 3000 from the earlier query, so a zero shows that this
  // query filled it in.
  EXPECT_EQ(0, standard.EndOfFile.QuadPart);
  FILE_POSITION_INFORMATION position{};
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Query(d, FileAlignmentInformation, &position));
  Close(d);
}

TEST_F(FileInfo, EndOfFileAndAllocationReachTheMediumOrChangeNothing) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\sized", FILE_CREATE, &f));
  // The sizes are read straight from the Fcb behind the open file, which the test may do only
  // while f is open.
  const Fcb* fcb = static_cast<const Fcb*>(f->FsContext);
  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileEndOfFileInformation, FILE_END_OF_FILE_INFORMATION{{.QuadPart = 1}}));
  EXPECT_EQ(1, fcb->Header.FileSize.QuadPart);
  // A single byte already takes a whole unit of 1024.
  EXPECT_EQ(1024, fcb->Header.AllocationSize.QuadPart);
  EXPECT_EQ(1u, formatter.Find(u"sized")->Data.size());

  formatter.RefuseSetSize = 1;
  // 500 bytes would fit in the 1024 already allocated, so the allocation would look the same
  // either way; the file size is the check that tells a refused change from one that was made.
  EXPECT_EQ(STATUS_DISK_FULL, Set(f, FileEndOfFileInformation, FILE_END_OF_FILE_INFORMATION{{.QuadPart = 500}}));
  EXPECT_EQ(1, fcb->Header.FileSize.QuadPart) << "a refused size leaves the old one";
  EXPECT_EQ(1024, fcb->Header.AllocationSize.QuadPart);
  formatter.RefuseSetSize = 0;

  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileAllocationInformation, FILE_ALLOCATION_INFORMATION{{.QuadPart = 8192}}));
  EXPECT_EQ(8192, fcb->Header.AllocationSize.QuadPart);
  EXPECT_EQ(1, fcb->Header.FileSize.QuadPart) << "more room is only room";
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "abcdef"));
  // The file now has six bytes, and an allocation of 2 cannot hold them, so the end of file moves
  // down to 2 and "ab" is left.
  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileAllocationInformation, FILE_ALLOCATION_INFORMATION{{.QuadPart = 2}}));
  EXPECT_EQ(2, fcb->Header.FileSize.QuadPart) << "less room than data cuts the file";
  Close(f);
  EXPECT_EQ("ab", OnMedium(formatter, u"sized"));
}

TEST_F(FileInfo, BasicInformationKeepsWhatIsNotGivenAndRefusesADirectoryBitOnAFile) {
  PFILE_OBJECT f, d;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\attr", FILE_CREATE, &f));
  FILE_BASIC_INFORMATION before{};
  ASSERT_EQ(STATUS_SUCCESS, Query(f, FileBasicInformation, &before));
  FILE_BASIC_INFORMATION change{};
  // A write time of -1 is an instruction to leave the time alone, not a time to store. The fields
  // left at zero count as not given.
  change.LastWriteTime.QuadPart = -1;
  change.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileBasicInformation, change));
  FILE_BASIC_INFORMATION after{};
  ASSERT_EQ(STATUS_SUCCESS, Query(f, FileBasicInformation, &after));
  EXPECT_EQ(before.LastWriteTime.QuadPart, after.LastWriteTime.QuadPart);
  // The new attributes replace the old ones: FILE_ATTRIBUTE_NORMAL is valid only by itself and
  // must not remain beside the hidden bit.
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_HIDDEN), after.FileAttributes);
  // The formatter has the change while the handle is still open; no close is needed to carry it
  // out.
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_HIDDEN), formatter.Find(u"attr")->Attributes);
  // A write time equal to the access time is kept all the same.
  change = {};
  change.LastWriteTime.QuadPart = change.LastAccessTime.QuadPart = 132000000000000000;
  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileBasicInformation, change));
  ASSERT_EQ(STATUS_SUCCESS, Query(f, FileBasicInformation, &after));
  EXPECT_EQ(132000000000000000, after.LastWriteTime.QuadPart);
  // Clearing the times first leaves the directory bit as the only thing the request can be refused
  // for.
  change = {};
  change.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Set(f, FileBasicInformation, change));
  Close(f);
  formatter.AddDirectory(u"folder");
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\folder", FILE_OPEN, &d, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
  change.FileAttributes = FILE_ATTRIBUTE_READONLY;
  ASSERT_EQ(STATUS_SUCCESS, Set(d, FileBasicInformation, change));
  ASSERT_EQ(STATUS_SUCCESS, Query(d, FileBasicInformation, &after));
  // The caller gave only the read-only bit. The directory bit comes from what the node is, and a
  // change of attributes cannot take it away.
  EXPECT_EQ(static_cast<ULONG>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), after.FileAttributes);
  Close(d);
}

// Whether a node may go is decided when the disposition is set; the removal itself waits for the
// close. So refusals are checked on Set and removals after Close.
TEST_F(FileInfo, TheDeleteDispositionRemovesAtTheLastCleanupWhatMayGo) {
  formatter.AddFile(u"plain", "x");
  formatter.AddFile(u"locked", "x", FILE_ATTRIBUTE_READONLY);
  formatter.AddDirectory(u"full");
  formatter.AddFile(u"full/inside", "x");
  formatter.AddDirectory(u"empty");
  // Windows requires DELETE access on the handle for setting the disposition, which plain read
  // access does not include.
  constexpr ACCESS_MASK DEL = FILE_GENERIC_READ | DELETE;
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\locked", FILE_OPEN, &f, DEL));
  EXPECT_EQ(STATUS_CANNOT_DELETE, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
  Close(f);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\full", FILE_OPEN, &f, DEL));
  // The directory still has "inside" in it; the loop below shows that an empty directory can go.
  EXPECT_EQ(STATUS_DIRECTORY_NOT_EMPTY, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
  Close(f);
  for (const char16_t* name : {u"\\plain", u"\\empty"}) {
    ASSERT_EQ(STATUS_SUCCESS, Open(name, FILE_OPEN, &f, DEL));
    // This only marks the node. The close that follows gives up the last handle and carries out
    // the delete.
    ASSERT_EQ(STATUS_SUCCESS, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
    Close(f);
  }
  EXPECT_EQ(nullptr, formatter.Find(u"plain"));
  EXPECT_EQ(nullptr, formatter.Find(u"empty"));
  EXPECT_NE(nullptr, formatter.Find(u"locked"));
  EXPECT_NE(nullptr, formatter.Find(u"full/inside"));
  // A disposition taken back keeps the file.
  formatter.AddFile(u"saved", "x");
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\saved", FILE_OPEN, &f, DEL));
  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
  // The mark has to be cleared before the close, because the cleanup acts on the state it finds
  // then.
  ASSERT_EQ(STATUS_SUCCESS, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{FALSE}));
  Close(f);
  EXPECT_NE(nullptr, formatter.Find(u"saved"));
}

// A delete the volume cannot record is refused with the disposition (or the delete-on-close
// open), where the caller sees it, not at the cleanup that carries the delete out; the file
// stays. On a medium written only at its end a delete needs new blocks: a full one refuses it.
// A full medium written anywhere still deletes.
TEST_F(FileInfo, DeleteTheVolumeCannotRecordIsRefusedWhereTheCallerSeesIt) {
  formatter.AddFile(u"kept", "x");
  formatter.AddFile(u"gone", "x");
  formatter.Capacity = 2;  // the two files fill it
  // The fake drive builds its status from this field at each query, so the change takes effect on
  // the mounted volume without a new mount.
  fake.Status1 |= S1_APPENDONLY;
  constexpr ACCESS_MASK DEL = FILE_GENERIC_READ | DELETE;
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &f, DEL));
  EXPECT_EQ(STATUS_DISK_FULL, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
  Close(f);
  EXPECT_EQ(STATUS_DISK_FULL, Open(u"\\kept", FILE_OPEN, &f, DEL, FILE_SHARE_READ, FILE_DELETE_ON_CLOSE));
  // The check above does not end the test, so should the open succeed after all, its handle is
  // closed here and does not disturb the later steps.
  if (f) Close(f);
  EXPECT_NE(nullptr, formatter.Find(u"kept"));
  // The refusals came before the formatter was asked to delete anything.
  EXPECT_EQ(0u, formatter.Deletes);

  // A volume its formatter turned read-only after the mount (a failed write-back).
  fake.Status1 &= ~ULONGLONG{S1_APPENDONLY};
  fake.Status2 |= S2_READONLY;
  // The open with DELETE access still succeeds on the read-only volume; it is the disposition that
  // gets refused.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &f, DEL));
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
  Close(f);
  EXPECT_NE(nullptr, formatter.Find(u"kept"));

  // Both status bits are clear now but Capacity is still 2, so this delete runs on a full medium
  // that can be written anywhere.
  fake.Status2 &= ~ULONG{S2_READONLY};
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\gone", FILE_OPEN, &f, DEL));
  EXPECT_EQ(STATUS_SUCCESS, Set(f, FileDispositionInformation, FILE_DISPOSITION_INFORMATION{TRUE}));
  Close(f);
  EXPECT_EQ(nullptr, formatter.Find(u"gone"));
}

// A rename request with its name after the fixed part.
NTSTATUS Rename(PFILE_OBJECT File, const std::u16string& To, BOOLEAN Replace) {
  // Room for the fixed part, the name and one more character. The vector starts zeroed, so the
  // root directory handle stays null and the name ends in a null: "b.txt" takes 10 bytes plus 2.
  std::vector<UCHAR> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + To.size() * sizeof(WCHAR) + sizeof(WCHAR));
  auto* r = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  r->ReplaceIfExists = Replace;
  // In bytes, and without the closing null.
  r->FileNameLength = static_cast<ULONG>(To.size() * sizeof(WCHAR));
  std::copy(To.begin(), To.end(), reinterpret_cast<char16_t*>(r->FileName));
  // Replace travels twice, in the buffer and as an argument of the request; the two must agree.
  return VolumeTest::InformationRequest(IRP_MJ_SET_INFORMATION, File, FileRenameInformation, buffer.data(),
                                        static_cast<ULONG>(buffer.size()), nullptr, Replace);
}

TEST_F(FileInfo, RenamesMoveTheFileAndItsNameWithIt) {
  formatter.AddDirectory(u"dir");
  PutFile(u"\\a.txt", "moving");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\a.txt", FILE_OPEN, &f, FILE_GENERIC_READ | DELETE));
  ASSERT_EQ(STATUS_SUCCESS, Rename(f, u"b.txt", FALSE)) << "a bare name stays in its directory";
  // The second rename uses the same open file, so it works only if the first one left the file
  // known under its new name, b.txt. A path from the root moves it into another directory.
  ASSERT_EQ(STATUS_SUCCESS, Rename(f, u"\\dir\\c.txt", FALSE));
  Close(f);
  EXPECT_EQ(nullptr, formatter.Find(u"a.txt"));
  EXPECT_EQ(nullptr, formatter.Find(u"b.txt"));
  EXPECT_EQ("moving", OnMedium(formatter, u"dir/c.txt"));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dir\\c.txt", FILE_OPEN, &f));
  std::string back;
  // Asks for 16 bytes of a six-byte file: the read succeeds and returns just what is there.
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 16, &back));
  EXPECT_EQ("moving", back);
  Close(f);
}

TEST_F(FileInfo, ARenameReplacesOnlyWhenAskedAndNeverAnOpenTarget) {
  PutFile(u"\\src", "new");
  PutFile(u"\\dst", "old");  // its Fcb stays for a delayed close
  PFILE_OBJECT f, held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\src", FILE_OPEN, &f, FILE_GENERIC_READ | DELETE));
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, Rename(f, u"\\dst", FALSE));
  // This handle shares delete access, so the refusal that follows comes from the target being open
  // and not from a sharing conflict.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\dst", FILE_OPEN, &held, FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
  EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(f, u"\\dst", TRUE));
  EXPECT_EQ("old", OnMedium(formatter, u"dst")) << "a target somebody has open stays";
  Close(held);
  // The same request passes once the handle is closed, even though the target's Fcb is still
  // waiting for its delayed close.
  ASSERT_EQ(STATUS_SUCCESS, Rename(f, u"\\dst", TRUE));
  Close(f);
  EXPECT_EQ("new", OnMedium(formatter, u"dst"));
  EXPECT_EQ(nullptr, formatter.Find(u"src"));
  EXPECT_EQ(1, formatter.OpenHandles()) << "the replaced file's handles were given back; the renamed one keeps one";
}

TEST_F(FileInfo, ANewFileGivenAReplacedTargetsHandleGetsAnFcbOfItsOwn) {
  // Lets the formatter give a deleted node's handle to the next file made. An Fcb left behind
  // under that handle would then be taken for the new file's.
  formatter.ReuseHandles = 1;
  PutFile(u"\\src", "new");
  PutFile(u"\\dst", "old");  // its Fcb stays for a delayed close
  MemoryFormatter::Node* replaced = formatter.Find(u"dst");
  PFILE_OBJECT f, made;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\src", FILE_OPEN, &f, FILE_GENERIC_READ | DELETE));
  ASSERT_EQ(STATUS_SUCCESS, Rename(f, u"\\dst", TRUE));
  Close(f);
  // Delete on close turns a mix-up into something visible: with the replaced file's Fcb, the close
  // would carry the name \dst and delete the wrong file.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\made", FILE_CREATE, &made, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ, FILE_DELETE_ON_CLOSE));
  // Checks the premise first; without the same handle the rest of the test would prove nothing.
  ASSERT_EQ(replaced, formatter.Find(u"made")) << "the formatter gave the new file the replaced one's handle";
  Close(made);
  EXPECT_EQ(nullptr, formatter.Find(u"made")) << "the delete on close named the new file";
  EXPECT_EQ("new", OnMedium(formatter, u"dst"));
}

// The replaced file's handles are given back before its delete, which then fails: its Fcb must
// not stay under a handle the formatter may give the next file made.
TEST_F(FileInfo, AReplaceWhoseDeleteFailsLeavesNoFcbUnderTheHandleItGaveBack) {
  formatter.ReuseHandles = 1;
  PutFile(u"\\src", "new");
  PutFile(u"\\dst", "old");  // its Fcb stays for a delayed close
  MemoryFormatter::Node* kept = formatter.Find(u"dst");
  PFILE_OBJECT f, made;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\src", FILE_OPEN, &f, FILE_GENERIC_READ | DELETE));
  formatter.RefuseDelete = 1;
  // Nobody has \dst open here, so the denial comes from the formatter's refused delete and not
  // from the check for open targets.
  EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(f, u"\\dst", TRUE));
  formatter.RefuseDelete = 0;
  Close(f);
  EXPECT_EQ("old", OnMedium(formatter, u"dst"));
  // Another tool deletes it, and its handle goes to the next file made.
  formatter.Deleted.push_back(std::move(formatter.Nodes[u"dst"]));
  // Moving the node out leaves its map entry behind, so the name has to be erased as well. The
  // node itself lives on in Deleted, ready to be given out again.
  formatter.Nodes.erase(u"dst");
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\made", FILE_CREATE, &made, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ, FILE_DELETE_ON_CLOSE));
  ASSERT_EQ(kept, formatter.Find(u"made"));
  Close(made);
  EXPECT_EQ(nullptr, formatter.Find(u"made")) << "the delete on close named the new file";
}

// Each bad name must be turned down before the formatter hears of it, with the file left as it
// was.
TEST_F(FileInfo, RenamesToNamesThatAreNotNamesAreRefusedUnasked) {
  PutFile(u"\\keep", "x");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\keep", FILE_OPEN, &f, FILE_GENERIC_READ | DELETE));
  // Creating and opening \keep may already have asked for names, so the record starts afresh here.
  formatter.NamesAsked.clear();
  for (const char16_t* bad : {u"\\a\\..\\b", u"x|y", u"..", u"tab\tname", u"\\"}) {
    // Replace is TRUE, so an existing target cannot be the reason for a refusal. The length
    // printed on failure tells the names apart: 7, 3, 2, 8 and 1.
    EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, Rename(f, bad, TRUE)) << std::u16string(bad).size();
  }
  EXPECT_TRUE(formatter.NamesAsked.empty());
  Close(f);
  EXPECT_EQ("x", OnMedium(formatter, u"keep"));
}

TEST_F(FileInfo, AFlushWritesCachedDataBeforeTheHandleCloses) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\flushed", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "durable"));
  IO_STATUS_BLOCK iosb{};
  // A flush has no information class or buffer; FileBasicInformation only fills the argument.
  ASSERT_EQ(STATUS_SUCCESS, InformationRequest(IRP_MJ_FLUSH_BUFFERS, f, FileBasicInformation, nullptr, 0, &iosb));
  // The handle is still open, so it was the flush and not a close that brought the data here.
  EXPECT_EQ("durable", OnMedium(formatter, u"flushed"));
  EXPECT_EQ(1u, formatter.DriveFlushes) << "what the formatter holds goes to the disc too";
  // A drive that cannot keep the data fails the program's flush.
  formatter.RefuseFlush = 1;
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "lost"));
  // Any failure status will do; what counts is that the program is not told its data is kept.
  EXPECT_FALSE(NT_SUCCESS(InformationRequest(IRP_MJ_FLUSH_BUFFERS, f, FileBasicInformation, nullptr, 0, &iosb)));
  formatter.RefuseFlush = 0;
  Close(f);
}

// A flush of the whole volume lets go of the volume's lock before the drive flushes and rewinds
// under the system lock, and still writes the cached data.
TEST_F(FileInfo, AVolumeFlushLeavesTheVolumesLockFreeWhileTheDriveFlushes) {
  PFILE_OBJECT f, root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\flushed", FILE_CREATE, &f));
  // Opening the root gives a handle whose flush covers the whole volume, including the data cached
  // for f.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "durable"));
  IO_STATUS_BLOCK iosb{};
  // The flush runs inside the helper, which answers whether the volume's lock was free at the
  // moment of the rewind.
  EXPECT_TRUE(VolumeLockFreeAtRewind([&] {
    EXPECT_EQ(STATUS_SUCCESS, InformationRequest(IRP_MJ_FLUSH_BUFFERS, root, FileBasicInformation, nullptr, 0, &iosb));
  }));
  // f has not been closed yet, so the data got here through the flush of the root.
  EXPECT_EQ("durable", OnMedium(formatter, u"flushed"));
  Close(root);
  Close(f);
}

// Closing a handle opened for write-through returns once the drive has flushed; other handles'
// closes leave the data to the automatic flush.
TEST_F(FileInfo, AWriteThroughHandleFlushesTheDriveAtItsClose) {
  for (const bool writeThrough : {false, true}) {
    SCOPED_TRACE(writeThrough);
    // Both rounds use the same formatter, so the count starts again and the flush of one round is
    // not charged to the other.
    formatter.DriveFlushes = 0;
    PFILE_OBJECT f;
    // Each round creates a file of its own, as FILE_CREATE fails on a name that already exists.
    ASSERT_EQ(STATUS_SUCCESS, Open(writeThrough ? u"\\through" : u"\\cached", FILE_CREATE, &f, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, writeThrough ? FILE_WRITE_THROUGH : 0));
    ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "data"));
    Close(f);
    EXPECT_EQ(writeThrough ? 1u : 0u, formatter.DriveFlushes);
  }
}

// A flush of the file or of its volume that cannot write the cached data says so, and the data
// stays cached for the next one.
TEST_F(FileInfo, AFlushThatCannotWriteFailsAndKeepsTheData) {
  PFILE_OBJECT f, root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\pending", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "kept for later"));
  formatter.RefuseWrite = 1;
  // The file goes first and its volume second. The volume's flush can fail only if the file's
  // failed flush left the data cached, so the order also checks that nothing was dropped.
  for (PFILE_OBJECT target : {f, root}) {
    IO_STATUS_BLOCK iosb{};
    EXPECT_FALSE(NT_SUCCESS(InformationRequest(IRP_MJ_FLUSH_BUFFERS, target, FileBasicInformation, nullptr, 0, &iosb)))
        << (target == f ? "file" : "volume");
  }
  formatter.RefuseWrite = 0;
  IO_STATUS_BLOCK iosb{};
  // Nothing is written again before this flush: the text found on the medium is what the two
  // failed attempts kept.
  EXPECT_EQ(STATUS_SUCCESS, InformationRequest(IRP_MJ_FLUSH_BUFFERS, root, FileBasicInformation, nullptr, 0, &iosb));
  EXPECT_EQ("kept for later", OnMedium(formatter, u"pending"));
  Close(root);
  Close(f);
}

}  // namespace
