// Directory change notification: a waiting directory request completed by a change, changes
// kept between requests, overflow, watching a tree, and cleanup.
#include <gtest/gtest.h>
#include <nt/fsrtl.h>

#include <string>
#include <vector>

#include "test_irps.h"

namespace {

// Watches directories through a notify list and checks when a waiting request completes and with
// which changes. NotifyRequest owns the IRP's buffer, event and status block, and decodes the
// records written there into Change values. The fixture holds the list and its lock object; Watch
// registers a handle with a first request, and Report announces a change by full path. A change
// completes a waiting request or is kept for the handle's next one. Handles are cleaned up before
// the lock object goes away.
struct Change {
  ULONG Action;
  std::u16string Name;
  bool operator==(const Change& O) const { return Action == O.Action && Name == O.Name; }
};

UNICODE_STRING Us(const char16_t* S) { return nttest::CountedString(S); }

// A directory-control request waiting for changes, with the caller's buffer.
struct NotifyRequest {
  // The IRP points at the buffer, the event and the status block inside this object, so the object
  // must stay in place until the request has completed.
  explicit NotifyRequest(ULONG Length) : Buffer(Length) {
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
    Irp = IoAllocateIrp(1, FALSE);
    Irp->UserIosb = &Iosb;
    Irp->UserEvent = &Done;
    Irp->UserBuffer = Buffer.data();
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    sp->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
    sp->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
    sp->Parameters.NotifyDirectory.Length = Length;
  }
  bool Completed() { return KeReadStateEvent(&Done) != 0; }
  // Walks the chain of records in the buffer. Valid only after completion, when the status block
  // has been filled in.
  std::vector<Change> Changes() const {
    std::vector<Change> out;
    size_t at = 0;
    // Zero bytes means that no record was written, as after an overflow, so the buffer must not be
    // parsed.
    if (Iosb.Information == 0) return out;
    for (;;) {
      auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer.data() + at);
      // FileNameLength is in bytes and the name has no terminator, so the character count is
      // passed explicitly.
      out.push_back({r->Action, std::u16string(reinterpret_cast<const char16_t*>(r->FileName),
                                               r->FileNameLength / sizeof(WCHAR))});
      if (!r->NextEntryOffset) return out;
      // The offset is relative to the current record, not to the start of the buffer; zero marks
      // the last one.
      at += r->NextEntryOffset;
    }
  }
  std::vector<UCHAR> Buffer;
  PIRP Irp;
  IO_STATUS_BLOCK Iosb{};
  KEVENT Done;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FsRtlNotifyInitializeSync(&Sync);
    // An empty list head points at itself, which is also what TearDown checks for.
    List.Flink = List.Blink = &List;
  }
  void TearDown() override {
    // Cleaning up a handle again is expected to do nothing, since one test has already done so for
    // HandleA.
    for (PVOID h : Handles) FsRtlNotifyCleanup(Sync, &List, h);
    EXPECT_EQ(&List, List.Flink);
    FsRtlNotifyUninitializeSync(&Sync);
  }
  // Remembers the handle for TearDown, then queues the request. Later requests on the same handle
  // call the routine directly, so the handle is recorded once.
  void Watch(PVOID Handle, UNICODE_STRING* Dir, bool Tree, ULONG Filter, NotifyRequest& R) {
    Handles.push_back(Handle);
    FsRtlNotifyFullChangeDirectory(Sync, &List, Handle, Dir, Tree, FALSE, Filter, R.Irp, nullptr, nullptr);
  }
  void Report(const char16_t* Full, ULONG Filter, ULONG Action) {
    UNICODE_STRING u = Us(Full);
    std::u16string s(Full);
    // Byte offset of the last path component: in \\docs\\a.txt the last backslash is at index 5,
    // so the name starts at character 6, which is byte 12.
    auto offset = static_cast<USHORT>((s.rfind(u'\\') + 1) * sizeof(WCHAR));
    FsRtlNotifyFullReportChange(Sync, &List, &u, offset, nullptr, nullptr, Filter, Action, nullptr);
  }

  PNOTIFY_SYNC Sync = nullptr;
  LIST_ENTRY List;
  std::vector<PVOID> Handles;
  // Only the addresses matter; they serve as two distinct handle identities.
  int HandleA = 0, HandleB = 0;
};

TEST_F(NotifyTest, WaitingRequestIsCompletedByAMatchingChange) {
  UNICODE_STRING dir = Us(u"\\docs");
  NotifyRequest r(256);
  Watch(&HandleA, &dir, false, FILE_NOTIFY_CHANGE_FILE_NAME, r);
  EXPECT_TRUE(IoGetCurrentIrpStackLocation(r.Irp)->Control & SL_PENDING_RETURNED);
  Report(u"\\docs\\a.txt", FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);  // not watched
  Report(u"\\other\\b.txt", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  Report(u"\\docs\\sub\\c.txt", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);  // below, no tree
  EXPECT_FALSE(r.Completed());
  // The directory matches despite its different case, while the reported name keeps the case it
  // was announced with.
  Report(u"\\DOCS\\New.txt", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  ASSERT_TRUE(r.Completed());
  EXPECT_EQ(STATUS_SUCCESS, r.Iosb.Status);
  EXPECT_EQ((std::vector<Change>{{FILE_ACTION_ADDED, u"New.txt"}}), r.Changes());
}

TEST_F(NotifyTest, ChangesBetweenRequestsWaitForTheNextOneAndOverflowAsksForEnumeration) {
  UNICODE_STRING root = Us(u"\\");
  NotifyRequest first(64);
  Watch(&HandleA, &root, true, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE, first);
  Report(u"\\a", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  ASSERT_TRUE(first.Completed());
  // With no request waiting, this change and the next are kept in order. Names are relative to the
  // watched directory, so this one becomes x\\y\\b.
  Report(u"\\x\\y\\b", FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
  Report(u"\\c", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_REMOVED);
  NotifyRequest second(64);
  // The filter is 0 here, yet later changes are still recorded: the watch keeps the filter of its
  // first request.
  FsRtlNotifyFullChangeDirectory(Sync, &List, &HandleA, &root, TRUE, FALSE, 0, second.Irp, nullptr, nullptr);
  ASSERT_TRUE(second.Completed());
  EXPECT_EQ((std::vector<Change>{{FILE_ACTION_MODIFIED, u"x\\y\\b"}, {FILE_ACTION_REMOVED, u"c"}}),
            second.Changes());
  // More than the last buffer held: the next request hears that changes were lost.
  for (int i = 0; i < 8; ++i) Report(u"\\longer-name", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
  // Each record needs 12 bytes plus 22 for the 11-character name, so a second one, aligned to byte
  // 36, would end at 70, past the 64 bytes available.
  NotifyRequest third(64);
  FsRtlNotifyFullChangeDirectory(Sync, &List, &HandleA, &root, TRUE, FALSE, 0, third.Irp, nullptr, nullptr);
  ASSERT_TRUE(third.Completed());
  EXPECT_EQ(STATUS_NOTIFY_ENUM_DIR, third.Iosb.Status);
  EXPECT_EQ(0u, third.Iosb.Information);
}

TEST_F(NotifyTest, CleanupEndsOnlyThatHandlesRequest) {
  UNICODE_STRING dir = Us(u"\\d");
  NotifyRequest a(64), b(64);
  Watch(&HandleA, &dir, false, FILE_NOTIFY_CHANGE_DIR_NAME, a);
  Watch(&HandleB, &dir, false, FILE_NOTIFY_CHANGE_DIR_NAME, b);
  FsRtlNotifyCleanup(Sync, &List, &HandleA);
  ASSERT_TRUE(a.Completed());
  EXPECT_EQ(STATUS_NOTIFY_CLEANUP, a.Iosb.Status);
  EXPECT_FALSE(b.Completed());
  // HandleB's watch must still work after the cleanup of HandleA on the same directory.
  Report(u"\\d\\e", FILE_NOTIFY_CHANGE_DIR_NAME, FILE_ACTION_ADDED);
  EXPECT_TRUE(b.Completed());
}

TEST_F(NotifyTest, CancelledRequestLeavesTheWatch) {
  UNICODE_STRING dir = Us(u"\\d");
  NotifyRequest a(64);
  Watch(&HandleA, &dir, false, FILE_NOTIFY_CHANGE_FILE_NAME, a);
  // Cancelling completes the request but keeps the handle registered, so TearDown still has a
  // watch to remove.
  EXPECT_TRUE(IoCancelIrp(a.Irp));
  ASSERT_TRUE(a.Completed());
  EXPECT_EQ(STATUS_CANCELLED, a.Iosb.Status);
  Report(u"\\d\\f", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);  // kept for a next request
}

}  // namespace
