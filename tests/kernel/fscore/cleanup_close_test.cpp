// Cleanup and close: delete-on-close removes the file at the last cleanup (and the file's key
// with it), closes of the last reference are delayed so that a reopen finds its Fcb, and the
// delayed-close queue is bounded.
#include "volume_fixture.h"

namespace {

using CleanupClose = VolumeTest;

constexpr ACCESS_MASK READ_WRITE_DELETE = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST_F(CleanupClose, DeleteOnCloseRemovesTheFileAtItsLastCleanup) {
  PFILE_OBJECT doomed, other;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\tmp.dat", FILE_CREATE, &doomed, READ_WRITE_DELETE, SHARE_ALL,
                                 FILE_DELETE_ON_CLOSE));
  ASSERT_EQ(STATUS_SUCCESS, Write(doomed, 0, "scratch"));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\tmp.dat", FILE_OPEN, &other, FILE_GENERIC_READ, SHARE_ALL));
  Close(doomed);
  EXPECT_NE(nullptr, formatter.Find(u"tmp.dat")) << "another handle still has the file";
  Close(other);
  EXPECT_EQ(nullptr, formatter.Find(u"tmp.dat"));
  EXPECT_EQ(0, formatter.OpenHandles());
  PFILE_OBJECT again;
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\tmp.dat", FILE_OPEN, &again));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\tmp.dat", FILE_CREATE, &again)) << "the name is free again";
  Close(again);
}

// A program's changes reserve the drive until the automatic rewind lets it go. While a handle
// stays open the rewind waits out its quiet time; once the last one closes it follows the flush,
// and the drive is free for other programs soon after a copy rather than a quarter hour later.
TEST_F(CleanupClose, LastHandleClosedLetsTheDriveGoAfterTheFlush) {
  D->AutoRewindInterval = 900000;
  const ULONG settle = static_cast<ULONG>(D->AutoFlushInterval) + 1000;
  PFILE_OBJECT copy, listing;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &listing, FILE_GENERIC_READ, SHARE_ALL, FILE_DIRECTORY_FILE));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\copy.bin", FILE_CREATE, &copy));
  ASSERT_EQ(STATUS_SUCCESS, Write(copy, 0, "copied"));
  ResetAutoFlush(T);  // as the formatter does after writing
  ASSERT_TRUE(formatter.Reserved) << "the create reserved the drive";
  Close(copy);
  ThreadSleep(settle);
  EXPECT_EQ(1u, fake.Flushes);
  EXPECT_EQ(0u, fake.Rewinds) << "a handle is still open: the rewind waits";
  EXPECT_TRUE(formatter.Reserved);
  Close(listing);
  ResetAutoFlush(T);  // written after the last close, as the formatter's own writes are
  ThreadSleep(settle);
  EXPECT_EQ(2u, fake.Flushes);
  EXPECT_GE(fake.Rewinds, 1u) << "rewound once nothing is open";
  EXPECT_GE(fake.RewindTick, fake.FlushTick) << "after the last flush, not a quiet time later";
  EXPECT_FALSE(formatter.Reserved) << "and the drive let go";
}

TEST_F(CleanupClose, ANewFileGivenADeletedFilesHandleGetsAnFcbOfItsOwn) {
  formatter.ReuseHandles = 1;
  PutFile(u"\\old", "old");
  MemoryFormatter::Node* oldNode = formatter.Find(u"old");
  PFILE_OBJECT doomed, created;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\old", FILE_OPEN, &doomed, READ_WRITE_DELETE, SHARE_ALL, FILE_DELETE_ON_CLOSE));
  // The deleted file's Fcb outlives its cleanup while its file object is still referenced.
  ObReferenceObject(doomed);
  Close(doomed);
  ASSERT_EQ(nullptr, formatter.Find(u"old"));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\new", FILE_CREATE, &created, READ_WRITE_DELETE, SHARE_ALL, FILE_DELETE_ON_CLOSE));
  ASSERT_EQ(oldNode, formatter.Find(u"new")) << "the formatter gave the new file the deleted one's handle";
  auto* fcb = static_cast<Fcb*>(created->FsContext);
  EXPECT_NE(doomed->FsContext, fcb);
  EXPECT_EQ(u"\\new", std::u16string(reinterpret_cast<const char16_t*>(fcb->FullName.Buffer),
                                     fcb->FullName.Length / sizeof(WCHAR)));
  Close(created);
  EXPECT_EQ(nullptr, formatter.Find(u"new")) << "the delete on close named the new file";
  Unlocked([&] {
    ObDereferenceObject(doomed);
    return 0;
  });
}

TEST_F(CleanupClose, AReopenFindsTheFcbOfADelayedClose) {
  PutFile(u"\\kept", "x");
  // The cache lets go of the written file from the lazy writer.
  EXPECT_TRUE(WaitInCore([&] { return FsData.DelayedCloseCount == 1; }, "the file's close to be delayed"));
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &f));
  auto* fcb = static_cast<Fcb*>(f->FsContext);
  EXPECT_EQ(2u, fcb->FcbReference) << "the delayed close still holds its reference";
  // Each open holds a formatter handle of its own; a cleanup gives all but the last one back.
  EXPECT_EQ(2u, fcb->HandleCount);
  EXPECT_EQ(2, formatter.Find(u"kept")->Opens);
  Close(f);
  EXPECT_EQ(1, formatter.Find(u"kept")->Opens);
}

TEST_F(CleanupClose, TheDelayedCloseQueueShrinksToItsMinimumWhenFull) {
  ULONG max = FsData.MaxDelayedCloseCount, min = FsData.MinDelayedCloseCount;
  for (ULONG i = 0; i <= max; ++i) {
    std::u16string name = u"\\d" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
                          std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    PFILE_OBJECT f;
    ASSERT_EQ(STATUS_SUCCESS, Open(name, FILE_CREATE, &f));
    Close(f);
  }
  EXPECT_TRUE(WaitInCore([&] { return FsData.DelayedCloseCount == min && !FsData.FspCloseActive; },
                         "the close worker to bring the queue down to its minimum"));
  EXPECT_EQ(static_cast<int>(min), formatter.OpenHandles())
      << "each remaining delayed close holds one formatter handle, the closed ones none";
}

}  // namespace
