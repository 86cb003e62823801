// Executive support for file systems: raised statuses, work queues, lookaside lists, generic
// tables and MDLs.
#include <gtest/gtest.h>
#include <nt/ex.h>
#include <nt/fsrtl.h>
#include <nt/generic_table.h>
#include <nt/lookaside.h>
#include <nt/mm.h>
#include <nt/testhooks.h>
#include <nt/workqueue.h>

#include <atomic>
#include <vector>

#include "kernel_threads.h"

namespace {


// Exercises executive services that file system code calls, comparing results, thread identities
// and counts of outstanding pool. Raised statuses arrive as C++ exceptions that carry an exception
// record. The pool, lookaside, table and MDL cases use different tags, so a forced failure or an
// outstanding count concerns one group alone. A forced failure stays armed across calls and is
// switched off with zeros before later allocations have to succeed. Work items report back through
// an atomic counter, on which the test thread waits before it reads their results.
TEST(RaiseStatus, TravelsAsExceptionWhoseRecordAFilterReads) {
  try {
    ExRaiseStatus(STATUS_ACCESS_DENIED);
    FAIL() << "no exception";
  } catch (NtStatusException& e) {
    EXCEPTION_POINTERS p = e.Pointers();
    EXPECT_EQ(STATUS_ACCESS_DENIED, p.ExceptionRecord->ExceptionCode);
    EXPECT_EQ(STATUS_ACCESS_DENIED, e.Status());
  }
  EXCEPTION_RECORD inPage = {};
  inPage.ExceptionCode = STATUS_IN_PAGE_ERROR;
  inPage.NumberParameters = 3;
  // An in-page error carries the underlying I/O status as its third parameter, so index 2 must
  // survive the raise along with the code.
  inPage.ExceptionInformation[2] = static_cast<ULONG_PTR>(STATUS_DEVICE_NOT_READY);
  try {
    ExRaiseException(&inPage);
  } catch (const NtStatusException& e) {
    EXPECT_EQ(STATUS_IN_PAGE_ERROR, e.Status());
    EXPECT_EQ(static_cast<ULONG_PTR>(STATUS_DEVICE_NOT_READY), e.Record().ExceptionInformation[2]);
  }
}

TEST(RaiseStatus, PoolThatMustNotAnswerNullRaisesInstead) {
  const ULONG kTag = TAG4('T', 'r', 'a', 'i');
  // Arms a failure for the first allocation under this tag, so the call below has no memory to
  // return and must throw.
  NtPoolFailAfter(kTag, 1);
  EXPECT_THROW(FsRtlAllocatePoolWithTag(PagedPool, 16, kTag), NtStatusException);
  NtPoolFailAfter(0, 0);
  PVOID p = FsRtlAllocatePoolWithTag(PagedPool, 16, kTag);
  ASSERT_NE(nullptr, p);
  ExFreePoolWithTag(p, kTag);
}

struct QueuedWork {
  WORK_QUEUE_ITEM Item;
  std::atomic<int>* Ran;
  PKTHREAD Thread = nullptr;
};

// Runs on a worker. The thread is stored before the counter rises, so a test that has seen the
// full count can read Thread without racing the worker.
VOID CountRun(PVOID Parameter) {
  auto* w = static_cast<QueuedWork*>(Parameter);
  w->Thread = KeGetCurrentThread();
  ++*w->Ran;
}

TEST(WorkQueue, CriticalAndDelayedItemsRunOnWorkerThreads) {
  std::atomic<int> ran{0};
  QueuedWork items[4];
  for (int i = 0; i < 4; ++i) {
    items[i].Ran = &ran;
    ExInitializeWorkItem(&items[i].Item, CountRun, &items[i]);
    // Items 0 and 2 go to the critical queue, items 1 and 3 to the delayed one.
    ExQueueWorkItem(&items[i].Item, i % 2 ? DelayedWorkQueue : CriticalWorkQueue);
  }
  EXPECT_TRUE(WaitUntil([&] { return ran == 4; }, "four work items"));
  for (auto& w : items) EXPECT_NE(KeGetCurrentThread(), w.Thread);
}

// A worker blocked in one item does not hold up the items behind it.
TEST(WorkQueue, OneBlockedItemLeavesOtherWorkersFree) {
  KEVENT gate;
  // The gate starts unsignalled, so the first item stays in its wait until the test sets the
  // event.
  KeInitializeEvent(&gate, NotificationEvent, FALSE);
  struct Blocker {
    WORK_QUEUE_ITEM Item;
    PKEVENT Gate;
  } blocker{{}, &gate};
  ExInitializeWorkItem(&blocker.Item, [](PVOID p) {
    KeWaitForSingleObject(static_cast<Blocker*>(p)->Gate, Executive, KernelMode, FALSE, nullptr);
  }, &blocker);
  ExQueueWorkItem(&blocker.Item, CriticalWorkQueue);
  std::atomic<int> ran{0};
  QueuedWork next;
  next.Ran = &ran;
  ExInitializeWorkItem(&next.Item, CountRun, &next);
  // Uses the same queue as the blocker on purpose: another queue would not show that a second
  // worker picks up the item.
  ExQueueWorkItem(&next.Item, CriticalWorkQueue);
  EXPECT_TRUE(WaitUntil([&] { return ran == 1; }, "the item behind the blocked one"));
  KeSetEvent(&gate, 0, FALSE);
}

constexpr ULONG kLookasideTag = TAG4('T', 'l', 'k', 'a');

TEST(Lookaside, ReusesFreedBlocksUpToItsDepth) {
  NPAGED_LOOKASIDE_LIST list;
  // The last argument is the depth: two freed blocks may stay on the list for reuse.
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 48, kLookasideTag, 2);
  PVOID a = ExAllocateFromNPagedLookasideList(&list);
  PVOID b = ExAllocateFromNPagedLookasideList(&list);
  PVOID c = ExAllocateFromNPagedLookasideList(&list);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(3, NtPoolOutstanding(kLookasideTag));
  ExFreeToNPagedLookasideList(&list, a);
  ExFreeToNPagedLookasideList(&list, b);
  ExFreeToNPagedLookasideList(&list, c);  // beyond the depth: back to the pool
  // Three blocks were freed, but only c reached the pool. The two cached ones still count as
  // outstanding, hence 2 and not 0.
  EXPECT_EQ(2, NtPoolOutstanding(kLookasideTag));
  PVOID again = ExAllocateFromNPagedLookasideList(&list);
  // Either cached block will do, so the test does not depend on the order in which the list hands
  // them out.
  EXPECT_TRUE(again == a || again == b);
  // The block goes back on the list first, because deleting the list releases just what it holds;
  // a block still in use would leave the count at 1.
  ExFreeToNPagedLookasideList(&list, again);
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(0, NtPoolOutstanding(kLookasideTag));
}

// A table of signed 64-bit keys, as file systems keep their open files.
struct Entry {
  LONGLONG Key;
  int Value;
};
constexpr ULONG kTableTag = TAG4('T', 'g', 't', 'b');

// Orders entries by Key alone, so a probe needs no matching Value. Direct comparison avoids the
// overflow that subtracting two distant 64-bit keys could cause; -1 against 5 gives
// GenericLessThan.
RTL_GENERIC_COMPARE_RESULTS CompareKeys(PRTL_GENERIC_TABLE, PVOID A, PVOID B) {
  LONGLONG a = static_cast<Entry*>(A)->Key, b = static_cast<Entry*>(B)->Key;
  return a < b ? GenericLessThan : a > b ? GenericGreaterThan : GenericEqual;
}
PVOID AllocateEntry(PRTL_GENERIC_TABLE, ULONG Size) { return ExAllocatePoolWithTag(PagedPool, Size, kTableTag); }
VOID FreeEntry(PRTL_GENERIC_TABLE, PVOID Buffer) { ExFreePoolWithTag(Buffer, kTableTag); }

TEST(GenericTable, KeepsRecordsInKeyOrderAndInsertionOrder) {
  RTL_GENERIC_TABLE table;
  RtlInitializeGenericTable(&table, CompareKeys, AllocateEntry, FreeEntry, nullptr);
  const LONGLONG keys[] = {5, -1, 9, 3};
  for (int i = 0; i < 4; ++i) {
    Entry e{keys[i], i};
    BOOLEAN isNew = FALSE;
    ASSERT_NE(nullptr, RtlInsertElementGenericTable(&table, &e, sizeof(e), &isNew));
    EXPECT_TRUE(isNew);
  }
  Entry dup{9, 99};
  // Starts as TRUE so that the check below proves the call wrote FALSE.
  BOOLEAN isNew = TRUE;
  auto* kept = static_cast<Entry*>(RtlInsertElementGenericTable(&table, &dup, sizeof(dup), &isNew));
  EXPECT_FALSE(isNew);
  // Key 9 was inserted at i = 2, so the stored entry still has Value 2; the duplicate's 99 is not
  // copied over it.
  EXPECT_EQ(2, kept->Value);
  EXPECT_EQ(4u, RtlNumberGenericTableElements(&table));

  std::vector<LONGLONG> ordered;
  // A null restart pointer begins at the smallest key; each call moves it on to the next entry.
  PVOID restart = nullptr;
  while (auto* e = static_cast<Entry*>(RtlEnumerateGenericTableWithoutSplaying(&table, &restart)))
    ordered.push_back(e->Key);
  EXPECT_EQ((std::vector<LONGLONG>{-1, 3, 5, 9}), ordered);
  // The index counts from zero in insertion order: keys[1] is -1. Counting in key order would give
  // 3 here.
  EXPECT_EQ(-1, static_cast<Entry*>(RtlGetElementGenericTable(&table, 1))->Key);

  Entry probe{3, 0};
  EXPECT_EQ(3, static_cast<Entry*>(RtlLookupElementGenericTable(&table, &probe))->Value);
  EXPECT_TRUE(RtlDeleteElementGenericTable(&table, &probe));
  EXPECT_FALSE(RtlDeleteElementGenericTable(&table, &probe));
  EXPECT_EQ(nullptr, RtlLookupElementGenericTable(&table, &probe));
  for (LONGLONG k : {5LL, -1LL, 9LL}) {
    Entry e{k, 0};
    EXPECT_TRUE(RtlDeleteElementGenericTable(&table, &e));
  }
  EXPECT_TRUE(RtlIsGenericTableEmpty(&table));
  EXPECT_EQ(0, NtPoolOutstanding(kTableTag));
}

TEST(GenericTable, FailedAllocationInsertsNothing) {
  RTL_GENERIC_TABLE table;
  RtlInitializeGenericTable(&table, CompareKeys, AllocateEntry, FreeEntry, nullptr);
  // AllocateEntry is the one user of this tag, so the failure lands inside the insert below.
  NtPoolFailAfter(kTableTag, 1);
  Entry e{1, 1};
  EXPECT_EQ(nullptr, RtlInsertElementGenericTable(&table, &e, sizeof(e), nullptr));
  NtPoolFailAfter(0, 0);
  EXPECT_TRUE(RtlIsGenericTableEmpty(&table));
  EXPECT_EQ(nullptr, RtlLookupElementGenericTable(&table, &e));
  // The index made for the insert goes with the last element.
  ASSERT_NE(nullptr, RtlInsertElementGenericTable(&table, &e, sizeof(e), nullptr));
  EXPECT_TRUE(RtlDeleteElementGenericTable(&table, &e));
}

TEST(Mdl, DescribesTheBufferAndGoesWithItsIrp) {
  const ULONG kMdlTag = TAG4('M', 'd', 'l', ' ');
  // The final check compares with this starting count, so MDLs that were already outstanding do
  // not disturb it.
  LONG before = NtPoolOutstanding(kMdlTag);
  char buffer[100];
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(nullptr, irp);
  // Passing the IRP attaches the MDL to it. The start 3 bytes into the buffer shows that the
  // mapped address keeps its offset and is not rounded down.
  PMDL mdl = IoAllocateMdl(buffer + 3, 50, FALSE, FALSE, irp);
  ASSERT_EQ(mdl, irp->MdlAddress);
  MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
  EXPECT_EQ(buffer + 3, MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  EXPECT_EQ(50u, MmGetMdlByteCount(mdl));
  PMDL unattached = IoAllocateMdl(nullptr, 10, FALSE, FALSE, nullptr);
  EXPECT_THROW(MmProbeAndLockPages(unattached, UserMode, IoReadAccess), NtStatusException);
  // This MDL was allocated without an IRP, so completion will not release it and it has to be
  // freed by hand.
  IoFreeMdl(unattached);
  // Completion frees the IRP's MDLs with it.
  IoSetNextIrpStackLocation(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(before, NtPoolOutstanding(kMdlTag));
}

}  // namespace
