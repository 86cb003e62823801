// Cleanup and close: delete-on-close removes the file at the last cleanup (and the file's key
// with it, before a create running meanwhile can find it), closes of the last reference are
// delayed so that a reopen finds its Fcb, and the delayed-close queue is bounded.
#include <atomic>
#include <thread>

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

// An open on a thread of its own, as another program's arrives while a request runs here.
struct OpenElsewhere {
  std::atomic<bool> Done{false};
  NTSTATUS Status = STATUS_PENDING;
  PFILE_OBJECT File = nullptr;
  std::thread Thread;
  void Start(VolumeTest* T, std::u16string Path, ULONG Disposition) {
    Thread = std::thread([this, T, Path, Disposition] {
      Status = T->Open(Path, Disposition, &File, READ_WRITE_DELETE, SHARE_ALL);
      Done = true;
    });
  }
  // Until the open is done or has found F and holds it while it waits for it (the Fcb of a
  // request that runs here); References is F's count before the open began.
  ::testing::AssertionResult DoneOrWaitingFor(Fcb* F, ULONG References) {
    return WaitInCore([&] { return Done || __atomic_load_n(&F->FcbReference, __ATOMIC_SEQ_CST) > References; },
                      "the other open to finish or to wait for the Fcb");
  }
  void Join() {
    Unlocked([&] {
      Thread.join();
      return 0;
    });
  }
};

// A create that gets the handle of a file whose delete is under way (the formatter hands it out
// as soon as the file is gone) must not find that file's Fcb before the delete takes it out.
TEST_F(CleanupClose, ACreateGivenTheHandleOfAFileBeingDeletedGetsAnFcbOfItsOwn) {
  formatter.ReuseHandles = 1;
  PFILE_OBJECT doomed;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\x", FILE_CREATE, &doomed, READ_WRITE_DELETE, SHARE_ALL, FILE_DELETE_ON_CLOSE));
  auto* deleting = static_cast<Fcb*>(doomed->FsContext);
  OpenElsewhere create;
  formatter.AfterDelete = [&] {
    ULONG references = deleting->FcbReference;
    create.Start(this, u"\\x", FILE_OPEN_IF);
    EXPECT_TRUE(create.DoneOrWaitingFor(deleting, references));
  };
  ObReferenceObject(doomed);  // the deleted file's Fcb lives on for it
  Close(doomed);
  formatter.AfterDelete = nullptr;
  create.Join();
  ASSERT_EQ(STATUS_SUCCESS, create.Status);
  EXPECT_NE(static_cast<PVOID>(deleting), create.File->FsContext);
  ASSERT_EQ(STATUS_SUCCESS, Write(create.File, 0, "new"));
  Close(create.File);
  ASSERT_NE(nullptr, formatter.Find(u"x"));
  EXPECT_EQ("new", std::string(formatter.Find(u"x")->Data.begin(), formatter.Find(u"x")->Data.end()));
  Unlocked([&] {
    ObDereferenceObject(doomed);
    return 0;
  });
}

// An open that waited for the Fcb of a file whose delete then failed (the open holds the file)
// does not go on with that Fcb, which left the table: the file keeps one Fcb for all its opens.
TEST_F(CleanupClose, AnOpenThatWaitedOutAFailedDeleteSharesTheFileOneFcb) {
  PFILE_OBJECT doomed, later;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\x", FILE_CREATE, &doomed, READ_WRITE_DELETE, SHARE_ALL, FILE_DELETE_ON_CLOSE));
  auto* deleting = static_cast<Fcb*>(doomed->FsContext);
  OpenElsewhere open;
  formatter.OnReserve = [&] {
    ULONG references = deleting->FcbReference;
    open.Start(this, u"\\x", FILE_OPEN);
    EXPECT_TRUE(open.DoneOrWaitingFor(deleting, references));
  };
  Close(doomed);
  formatter.OnReserve = nullptr;
  open.Join();
  ASSERT_EQ(STATUS_SUCCESS, open.Status);
  ASSERT_NE(nullptr, formatter.Find(u"x")) << "the delete failed: the open holds the file";
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\x", FILE_OPEN, &later, READ_WRITE_DELETE, SHARE_ALL));
  EXPECT_EQ(open.File->FsContext, later->FsContext);
  Close(later);
  Close(open.File);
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
