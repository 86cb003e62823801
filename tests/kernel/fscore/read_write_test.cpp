// Files on a mounted volume of the memory formatter, reached through kernel file objects:
// data written cached and non-cached reaches the formatter and reads back, the sizes follow
// the writes, and bad offsets and lengths get the answers programs expect.
#include <nt/cc.h>

#include <climits>
#include <functional>
#include <mutex>
#include <vector>

#include "volume_fixture.h"

namespace {

using ReadWrite = VolumeTest;

// Byte i is (i * 31 + Seed) modulo 256; seed 1 gives 1, 32, 63. As 31 is odd, the values in a run
// of 256 bytes all differ, so data shifted by a few bytes or left from another seed does not
// compare equal.
std::string Pattern(size_t Length, int Seed) {
  std::string s(Length, '\0');
  for (size_t i = 0; i < Length; ++i) s[i] = static_cast<char>((i * 31 + Seed) & 0xFF);
  return s;
}

// Looks at the formatter's own node, past the core and its cache, and so shows what really
// arrived. Paths here have no leading backslash. A missing file gives a marker text, which makes a
// comparison fail readably instead of dereferencing null.
std::string OnMedium(MemoryFormatter& M, const std::u16string& Path) {
  MemoryFormatter::Node* n = M.Find(Path);
  return n ? std::string(n->Data.begin(), n->Data.end()) : "<missing>";
}

const Fcb* FcbOf(PFILE_OBJECT F) { return static_cast<const Fcb*>(F->FsContext); }

// A volume transfer of a request that may not wait goes to the device and returns at once;
// the device's completion ends it with the bytes asked for.
TEST_F(ReadWrite, AVolumeReadThatMayNotWaitEndsWhenTheDeviceCompletesIt) {
  PFILE_OBJECT volume;
  std::u16string path = OnE(u"");
  ASSERT_EQ(STATUS_SUCCESS, Unlocked([&] {
    return NtCreateFileObject(path.c_str(), FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0,
                              &volume, nullptr);
  }));
  constexpr ULONG kLength = 4096;
  std::string buffer(kLength, '\0');
  // A notification event stays signalled once set, so the repeated state reads below cannot
  // consume the completion.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // Must be set before the request is sent; otherwise the device could complete the transfer
  // before the test looks at the pending state.
  TestCdRom::HoldTransfers = true;
  NTSTATUS sent = Unlocked([&] {
    PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(volume);
    // The request is built by hand so that the status of the dispatch itself comes back, with no
    // helper waiting on it. The buffer, event and status block are locals of the test, so they
    // must outlive the request; the wait further down ensures that on the normal path.
    PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
    irp->Tail.Overlay.OriginalFileObject = volume;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    irp->UserBuffer = buffer.data();
    irp->UserEvent = &done;
    irp->UserIosb = &iosb;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_READ;
    sp->FileObject = volume;
    sp->Parameters.Read.Length = kLength;
    sp->Parameters.Read.ByteOffset.QuadPart = 2048;
    return IoCallDriver(dev, irp);
  });
  EXPECT_EQ(STATUS_PENDING, sent);
  ASSERT_NE(nullptr, TestCdRom::Held) << "the device has the transfer";
  EXPECT_EQ(0, KeReadStateEvent(&done)) << "nothing completed it before the device";
  Unlocked([] {
    TestCdRom::CompleteHeld();
    return 0;
  });
  ASSERT_TRUE(WaitInCore([&] { return KeReadStateEvent(&done) != 0; }, "the read to complete"));
  EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
  EXPECT_EQ(kLength, iosb.Information);
  EXPECT_EQ(std::string(kLength, static_cast<char>(TestCdRom::BLOCK_FILL)), buffer);
  // The read went through an IRP, not the fast I/O path, yet it must still leave this mark on the
  // file object.
  EXPECT_NE(0u, volume->Flags & FO_FILE_FAST_IO_READ);
  EXPECT_EQ(STATUS_SUCCESS, Close(volume));
}

// A delayed write the formatter refuses pass after pass is given up: the user is told which
// file lost data, and the next flush of the file fails, once.
TEST_F(ReadWrite, ADelayedWriteGivenUpIsToldToTheUserAndToTheNextFlush) {
  PopUpsSeen popUps;
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\lost.bin", FILE_CREATE, &f));
  // The cached write below succeeds all the same, because it only fills the cache. The refusal is
  // met later, when the lazy writer carries the data to the formatter.
  formatter.RefuseWrite = 1;
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, std::string(10000, 'l')));
  // Each turn waits for one lazy writer pass, so the loop uses up the attempts allowed before the
  // data is given up.
  for (int pass = 0; pass < kLazyWriterAttempts; ++pass)
    Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  ASSERT_TRUE(WaitInCore([&] { return popUps.Count() != 0; }, "the pop-up of the lost write"));
  EXPECT_EQ(STATUS_LOST_WRITEBEHIND_DATA, popUps.Shown.at(0).first);
  EXPECT_EQ(u"\\lost.bin", popUps.Shown.at(0).second);
  // The formatter takes writes again before the flush, so the error the flush returns can only be
  // the remembered loss and not a fresh failure.
  formatter.RefuseWrite = 0;
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(STATUS_LOST_WRITEBEHIND_DATA,
            InformationRequest(IRP_MJ_FLUSH_BUFFERS, f, FileBasicInformation, nullptr, 0, &iosb));
  EXPECT_EQ(STATUS_SUCCESS, InformationRequest(IRP_MJ_FLUSH_BUFFERS, f, FileBasicInformation, nullptr, 0, &iosb))
      << "the loss is reported once";
  EXPECT_EQ(STATUS_SUCCESS, Close(f));
}

TEST_F(ReadWrite, OddLengthsAndOffsetsRoundTripCachedAndNonCached) {
  const size_t LENGTHS[] = {1, 511, 2048, 4097, 65537, 300001};
  const LONGLONG OFFSETS[] = {0, 1023, 70000};
  int seed = 0;
  // The same lengths and offsets run through the cache and around it. Uncached requests are not
  // required to be aligned: a single byte at offset 1023 has to work there too.
  for (ULONG options : {0u, static_cast<ULONG>(FILE_NO_INTERMEDIATE_BUFFERING)}) {
    for (size_t length : LENGTHS) {
      for (LONGLONG offset : OFFSETS) {
        SCOPED_TRACE(testing::Message() << "options " << options << " length " << length << " offset " << offset);
        // FILE_CREATE needs a name not yet used. Two options, six lengths and three offsets make
        // 36 files, with seeds 0 to 35 giving rtAa to rtZa and then rtAb to rtJb. The seed is
        // raised only after the name is built.
        std::u16string name = u"rt" + std::u16string(1, static_cast<char16_t>(u'A' + seed % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + seed / 26));
        std::string data = Pattern(length, ++seed);
        PFILE_OBJECT f;
        ASSERT_EQ(STATUS_SUCCESS, Open(u"\\" + name, FILE_CREATE, &f, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                       FILE_SHARE_READ, options));
        ASSERT_EQ(STATUS_SUCCESS, Write(f, offset, data));
        // For offset 70000 and length 4097 the end is 74097. That lies in unit 72 counting from
        // zero, so the allocation expected below is 73 * 1024 = 74752.
        LONGLONG end = offset + static_cast<LONGLONG>(length);
        EXPECT_EQ(end, FcbOf(f)->Header.FileSize.QuadPart);
        // Allocation runs ahead of the size in units of 1024, to the next unit strictly above.
        EXPECT_EQ((end / 1024 + 1) * 1024, FcbOf(f)->Header.AllocationSize.QuadPart);
        std::string back;
        ASSERT_EQ(STATUS_SUCCESS, Read(f, offset, static_cast<ULONG>(length), &back));
        EXPECT_TRUE(back == data);
        // The medium is examined only after the close, since cached data may not have reached the
        // formatter before the file's cleanup.
        ASSERT_EQ(STATUS_SUCCESS, Close(f));
        std::string medium = OnMedium(formatter, name);
        ASSERT_EQ(static_cast<size_t>(end), medium.size());
        EXPECT_TRUE(medium.substr(static_cast<size_t>(offset)) == data);
        // The file is new and nothing wrote the bytes before the offset, so they must read as
        // zeros and not as leftovers of a buffer.
        EXPECT_EQ(std::string(static_cast<size_t>(offset), '\0'), medium.substr(0, static_cast<size_t>(offset)));
      }
    }
  }
  // A closed file may keep its formatter handle while its close is delayed. Subtracting those
  // leaves zero unless one of the 36 rounds leaked a handle.
  EXPECT_EQ(0, formatter.OpenHandles() - static_cast<int>(FsData.DelayedCloseCount))
      << "only the delayed closes still hold formatter handles";
}

TEST_F(ReadWrite, ReadsStopAtTheEndOfFile) {
  formatter.AddFile(u"ten", "0123456789");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\ten", FILE_OPEN, &f));
  std::string back;
  // Four bytes remain from offset 6, so a request for 100 succeeds with those four. Only a read
  // starting at or past the end gets the end-of-file status.
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 6, 100, &back));
  EXPECT_EQ("6789", back);
  EXPECT_EQ(STATUS_END_OF_FILE, Read(f, 10, 1, &back));
  EXPECT_EQ(STATUS_END_OF_FILE, Read(f, 1ll << 40, 4, &back));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Read(f, -5, 4, &back));
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 3, 0, &back)) << "a read of nothing succeeds anywhere";
  Close(f);
}

TEST_F(ReadWrite, WritesGrowTheFileOnlyWhenTheFormatterTakesTheSize) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\grow", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "abc"));
  // A write that extends the file needs the new size accepted first. When that is refused the size
  // stays 3 and none of the data may land.
  formatter.RefuseSetSize = 1;
  EXPECT_EQ(STATUS_DISK_FULL, Write(f, 3, "def"));
  EXPECT_EQ(3, FcbOf(f)->Header.FileSize.QuadPart);
  EXPECT_EQ(STATUS_SUCCESS, Write(f, 0, "xy")) << "a write inside the file needs no new size";
  formatter.RefuseSetSize = 0;
  EXPECT_EQ(STATUS_DISK_FULL, Write(f, 1ll << 40, "far")) << "beyond what the medium holds";
  // The negative offset is deliberately not -1, which has a meaning of its own and is used next.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Write(f, -7, "neg"));
  // An offset of all ones appends at the end of file.
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(STATUS_SUCCESS, Write(f, -1, "END", &iosb));
  EXPECT_EQ(3u, iosb.Information);
  Close(f);
  // The second write turned abc into xyc, the refused ones left no trace, and the append landed at
  // offset 3.
  EXPECT_EQ("xycEND", OnMedium(formatter, u"grow"));
}

TEST_F(ReadWrite, OneByteAtTheEndOfTheFirstUnitAllocatesTwo) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\unit", FILE_CREATE, &f));
  // One byte at 1023 makes the size exactly 1024, and 1024 / 1024 + 1 gives two units. The next
  // byte makes it 1025, which still divides to 1, so the allocation stays at 2048.
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 1023, "z"));
  EXPECT_EQ(1024, FcbOf(f)->Header.FileSize.QuadPart);
  EXPECT_EQ(2048, FcbOf(f)->Header.AllocationSize.QuadPart);
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 1024, "z"));
  EXPECT_EQ(2048, FcbOf(f)->Header.AllocationSize.QuadPart);
  Close(f);
}

TEST_F(ReadWrite, FormatterFailuresBecomeDataErrors) {
  formatter.AddFile(u"bad", "content");
  PFILE_OBJECT f;
  // Without intermediate buffering both requests reach the formatter while the caller waits, so
  // its failures come back from these very calls. A cached write would succeed here and fail only
  // later.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\bad", FILE_OPEN, &f, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                 FILE_SHARE_READ, FILE_NO_INTERMEDIATE_BUFFERING));
  formatter.RefuseRead = 1;
  formatter.RefuseWrite = 1;
  std::string back;
  EXPECT_EQ(STATUS_CRC_ERROR, Read(f, 0, 4, &back));
  EXPECT_EQ(STATUS_DATA_ERROR, Write(f, 0, "xx"));
  formatter.RefuseRead = 0;
  formatter.RefuseWrite = 0;
  // The handle is still usable after the failures: once the formatter answers again, the same read
  // gives the data, and the refused write has changed nothing in it.
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 4, &back));
  EXPECT_EQ("cont", back);
  Close(f);
}

TEST_F(ReadWrite, AFileIsCommittedAtItsLastCleanupWithItsData) {
  PFILE_OBJECT a, b;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\two", FILE_CREATE, &a));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\two", FILE_OPEN, &b));
  ASSERT_EQ(STATUS_SUCCESS, Write(a, 0, "shared"));
  // Taken while both handles are open, so that the two closes can be told apart: the first must
  // add no commit, the second exactly one.
  ULONG commits = formatter.Commits;
  Close(a);
  EXPECT_EQ(commits, formatter.Commits) << "another handle still has the file";
  // The cache's own reference of the first file object goes with the lazy writer's pass: done
  // before the last close, that close is the one the delayed-close queue keeps, not a race.
  Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  Close(b);
  EXPECT_EQ(commits + 1, formatter.Commits);
  EXPECT_EQ("shared", OnMedium(formatter, u"two"));
  EXPECT_EQ(1, formatter.Find(u"two")->Opens) << "the delayed close keeps one formatter handle";
}

TEST_F(ReadWrite, AVolumeOpenTransfersBlocksWithinTheVolumeSize) {
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  // The capacity is used as the volume's size in bytes, and the transfers below start at, before
  // and across that limit.
  const LONGLONG size = static_cast<LONGLONG>(formatter.Capacity);
  std::string back;
  ASSERT_EQ(STATUS_SUCCESS, Read(volume, 2048, 4096, &back));
  EXPECT_EQ(std::string(4096, static_cast<char>(TestCdRom::BLOCK_FILL)), back);
  // Only 2048 bytes lie between this offset and the end, so the 8192 asked for shrink to that.
  ASSERT_EQ(STATUS_SUCCESS, Read(volume, size - 2048, 8192, &back));
  EXPECT_EQ(2048u, back.size()) << "a transfer crossing the end is cut there";
  EXPECT_EQ(STATUS_END_OF_FILE, Read(volume, size, 2048, &back));
  IO_STATUS_BLOCK iosb{};
  // Reads and writes differ at the end of the volume: the read above fails with end of file, while
  // a write succeeds and reports zero bytes. Callers must look at the count and not only at the
  // status.
  EXPECT_EQ(STATUS_SUCCESS, Write(volume, size, std::string(2048, 'w'), &iosb));
  EXPECT_EQ(0u, iosb.Information) << "a write beyond the end writes nothing";
  EXPECT_EQ(STATUS_SUCCESS, Write(volume, 0, std::string(2048, 'w'), &iosb));
  EXPECT_EQ(2048u, iosb.Information);
  Close(volume);
}

TEST_F(ReadWrite, AnUncachedWriteIsSeenByTheCachedReadsThatFollow) {
  PutFile(u"\\mixed", std::string(5000, 'A'));  // cached, and the cache stays with the file
  PFILE_OBJECT uncached, cached;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\mixed", FILE_OPEN, &uncached, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_NO_INTERMEDIATE_BUFFERING));
  // The file holds 5000 bytes, so this replaces the last A and adds one byte, giving a size of
  // 5001.
  ASSERT_EQ(STATUS_SUCCESS, Write(uncached, 4999, "BC"));
  Close(uncached);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\mixed", FILE_OPEN, &cached));
  std::string back;
  // From 4996 come three old bytes, then B and C, and the read of 10 stops at 5. Were the page
  // cached by the first write still served, the B would read as A.
  ASSERT_EQ(STATUS_SUCCESS, Read(cached, 4996, 10, &back));
  EXPECT_EQ("AAABC", back);
  Close(cached);
}

TEST_F(ReadWrite, CachedDataOfADeletedFileIsNeverWrittenToIt) {
  PFILE_OBJECT f;
  // Delete-on-close needs DELETE access on the handle, which is why it is added to the usual
  // rights.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\gone", FILE_CREATE, &f, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ, FILE_DELETE_ON_CLOSE));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, std::string(10000, 'd')));
  Close(f);
  // Counted after the close, so the comparison catches just the writes that a later lazy writer
  // pass would send.
  ULONG writes = formatter.Writes;
  Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  EXPECT_EQ(nullptr, formatter.Find(u"gone"));
  EXPECT_EQ(writes, formatter.Writes) << "nothing reaches the closed handle of a deleted file";
}

// Every request that names a byte range of a file is refused before its offset and length are
// added: none wraps, none aborts, and the file is as it was.
TEST_F(ReadWrite, RangesPastTheLargestFileSizeAreRefusedWhole) {
  PFILE_OBJECT cached, direct;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\huge", FILE_CREATE, &cached, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_EQ(STATUS_SUCCESS, Write(cached, 0, "abc")) << "the handle is cached from here on";
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\huge", FILE_OPEN, &direct, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_NO_INTERMEDIATE_BUFFERING));
  // The stack location holds a pointer to the length, so the local must live until the request is
  // answered. Asking to fail immediately keeps a conflicting lock from waiting.
  auto lock = [](PFILE_OBJECT File, LONGLONG Offset, LONGLONG Length) {
    LARGE_INTEGER length;
    length.QuadPart = Length;
    return SendFileRequest(File, IRP_MJ_LOCK_CONTROL, IRP_MN_LOCK,
                           [&](PIRP, PIO_STACK_LOCATION Sp) {
                             Sp->Flags = SL_FAIL_IMMEDIATELY | SL_EXCLUSIVE_LOCK;
                             Sp->Parameters.LockControl.Length = &length;
                             Sp->Parameters.LockControl.ByteOffset.QuadPart = Offset;
                           },
                           nullptr);
  };
  // Calls the driver's fast I/O entry directly. If the entry declines, STATUS_PENDING is returned
  // as a value that no case expects, so falling back to the slow path cannot pass for a refusal.
  auto fastLock = [](PFILE_OBJECT File, LONGLONG Offset, LONGLONG Length) {
    PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
    LARGE_INTEGER offset, length;
    offset.QuadPart = Offset;
    length.QuadPart = Length;
    IO_STATUS_BLOCK iosb{};
    BOOLEAN answered = Unlocked([&] {
      return dev->DriverObject->FastIoDispatch->FastIoLock(File, &offset, &length, nullptr, 0, TRUE, TRUE, &iosb,
                                                           dev);
    });
    return answered ? iosb.Status : STATUS_PENDING;
  };
  std::string back;
  // LLONG_MAX - 1 plus 10 would wrap to a negative end. LLONG_MAX - 5 plus 5 just fits, but
  // rounding it up to the next unit would not. The requests are stored as functions and sent one
  // at a time in the loop, so the file can be checked after each.
  const struct {
    const char* Request;
    std::function<NTSTATUS()> Send;
    NTSTATUS Expected;
  } CASES[] = {
      {"cached write ending past the largest offset", [&] { return Write(cached, LLONG_MAX - 1, "0123456789"); },
       STATUS_INVALID_PARAMETER},
      {"uncached write ending past the largest offset", [&] { return Write(direct, LLONG_MAX - 1, "0123456789"); },
       STATUS_INVALID_PARAMETER},
      {"write ending at the largest offset, whose room cannot be rounded up",
       [&] { return Write(cached, LLONG_MAX - 5, "01234"); }, STATUS_INVALID_PARAMETER},
      {"cached read", [&] { return Read(cached, LLONG_MAX - 1, 10, &back); }, STATUS_INVALID_PARAMETER},
      {"uncached read", [&] { return Read(direct, LLONG_MAX - 1, 10, &back); }, STATUS_INVALID_PARAMETER},
      {"lock", [&] { return lock(cached, LLONG_MAX - 1, 10); }, STATUS_INVALID_LOCK_RANGE},
      {"fast lock", [&] { return fastLock(cached, LLONG_MAX - 1, 10); }, STATUS_INVALID_LOCK_RANGE},
      {"end of file",
       [&] { return Set(cached, FileEndOfFileInformation, FILE_END_OF_FILE_INFORMATION{{.QuadPart = LLONG_MAX}}); },
       STATUS_INVALID_PARAMETER},
      {"end of file a byte short of the largest offset",
       [&] { return Set(cached, FileEndOfFileInformation, FILE_END_OF_FILE_INFORMATION{{.QuadPart = LLONG_MAX - 1}}); },
       STATUS_INVALID_PARAMETER},
      {"allocation",
       [&] { return Set(cached, FileAllocationInformation, FILE_ALLOCATION_INFORMATION{{.QuadPart = LLONG_MAX}}); },
       STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.Request);
    EXPECT_EQ(c.Expected, c.Send());
    // The three bytes written at the start take one unit, 3 / 1024 + 1, hence 1024. Checking
    // inside the loop ties a changed size to the request that caused it.
    EXPECT_EQ(3, FcbOf(cached)->Header.FileSize.QuadPart);
    EXPECT_EQ(1024, FcbOf(cached)->Header.AllocationSize.QuadPart);
  }
  // LLONG_MAX - 10 plus 10 is exactly LLONG_MAX, which is representable, so the refusals above
  // must not reach this far.
  EXPECT_EQ(STATUS_SUCCESS, lock(cached, LLONG_MAX - 10, 10)) << "a lock may end at the largest offset";
  Close(direct);
  Close(cached);
  EXPECT_EQ("abc", OnMedium(formatter, u"huge"));
}

}  // namespace
