// Filling and writing the cache: paging I/O to the file system, flush and purge.
#include <nt/ex.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "cc/cc_internal.h"
#include "io/io_internal.h"

namespace nt {
namespace {

// A synchronous paging transfer of the stream through the map's file object.
NTSTATUS PagingTransfer(SharedCacheMap* M, UCHAR Major, ULONGLONG Offset, PVOID Buffer, ULONG Length) {
  PFILE_OBJECT file = M->FileObject;
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(file);
  PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  PMDL mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, irp);
  if (!mdl) {
    IoFreeIrp(irp);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  MmBuildMdlForNonPagedPool(mdl);
  irp->Flags = IRP_PAGING_IO | IRP_NOCACHE | IRP_SYNCHRONOUS_PAGING_IO |
               (Major == IRP_MJ_READ ? IRP_READ_OPERATION : IRP_WRITE_OPERATION);
  irp->UserBuffer = Buffer;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = Major;
  sp->FileObject = file;
  sp->Parameters.Read.Length = Length;
  sp->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(Offset);
  NTSTATUS s = IoCallDriverAndWait(dev, irp, nullptr, KernelMode);
  IoFreeMdl(mdl);  // paging I/O keeps its MDL past completion
  return s;
}

uint64_t PageBits(ULONG First, ULONG Count) {
  if (Count >= kPagesPerView) return ~0ULL << First;
  return ((1ULL << Count) - 1) << First;
}

// Calls Run(first page, count) for each run of consecutive pages set in Pages, in order.
template <typename F>
void ForEachRun(uint64_t Pages, F Run) {
  for (ULONG p = 0; p < kPagesPerView; ++p) {
    if (!(Pages & (1ULL << p))) continue;
    ULONG run = 0;
    while (p + run < kPagesPerView && (Pages & (1ULL << (p + run)))) ++run;
    Run(p, run);
    p += run;
  }
}

}  // namespace

namespace {

// The thread's buffer for the runs it reads: a fresh one for each run would cost the system a
// mapping and its page faults every time.
UCHAR* FillBuffer(ULONG Bytes) {
  thread_local std::unique_ptr<UCHAR[]> buffer;
  thread_local ULONG size = 0;
  if (size < Bytes) {
    buffer.reset(new UCHAR[Bytes]);
    size = Bytes;
  }
  return buffer.get();
}

// Makes the pages of [Offset, Offset + Length) resident, reading those below the valid data
// and zeroing those past it. Raises the file system's error. With Generation, what was read
// is kept only while the map's generation is still that one.
void FillRange(SharedCacheMap* M, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages, const ULONG* Generation) {
  ULONGLONG end = Offset + Length;
  for (ULONGLONG page = Offset / kCachePageSize * kCachePageSize; page < end;) {
    ULONGLONG viewIndex = page / CC_VIEW_SIZE;
    ULONG first = static_cast<ULONG>((page % CC_VIEW_SIZE) / kCachePageSize);
    ULONGLONG viewEnd = std::min<ULONGLONG>((viewIndex + 1) * CC_VIEW_SIZE, end);
    ULONG count = static_cast<ULONG>((viewEnd - page + kCachePageSize - 1) / kCachePageSize);
    uint64_t wanted = PageBits(first, count);
    if (OnlyPartialPages) {
      // Pages the write covers whole need no reading.
      uint64_t partial = 0;
      if (page < Offset) partial |= 1ULL << first;
      if (end % kCachePageSize && end <= viewEnd) partial |= 1ULL << (first + count - 1);
      wanted &= partial;
    }
    ULONGLONG validEnd, fileSize;
    uint64_t missing;
    {
      std::lock_guard<std::mutex> g(M->Lock);
      CacheView& v = M->Views[viewIndex];
      // Left unfilled: a page's bytes are read only once it is resident, and it becomes
      // resident whole (filled below, or written over by a caller).
      if (!v.Data) v.Data = CcTakeViewMemory();
      missing = wanted & ~v.Resident;
      fileSize = static_cast<ULONGLONG>(M->Sizes.FileSize.QuadPart);
      validEnd = std::min<ULONGLONG>(fileSize, static_cast<ULONGLONG>(M->Sizes.ValidDataLength.QuadPart));
    }
    ForEachRun(missing, [&](ULONG p, ULONG run) {
      ULONGLONG runStart = viewIndex * CC_VIEW_SIZE + static_cast<ULONGLONG>(p) * kCachePageSize;
      const ULONG runBytes = run * kCachePageSize;
      UCHAR* buffer = FillBuffer(runBytes);
      ULONG bytes = 0;
      if (runStart < validEnd) {
        bytes = static_cast<ULONG>(std::min<ULONGLONG>(validEnd - runStart, runBytes));
        NTSTATUS s = PagingTransfer(M, IRP_MJ_READ, runStart, buffer, bytes);
        if (!NT_SUCCESS(s)) ExRaiseStatus(s);
      }
      memset(buffer + bytes, 0, runBytes - bytes);  // past the valid data: zeros
      std::lock_guard<std::mutex> g(M->Lock);
      if (Generation && *Generation != M->Generation) return;
      CacheView& v = M->Views[viewIndex];
      if (!v.Data) v.Data = CcTakeViewMemory();
      for (ULONG i = 0; i < run; ++i) {
        uint64_t bit = 1ULL << (p + i);
        if (v.Resident & bit) continue;  // someone wrote it meanwhile
        memcpy(v.Data.get() + (p + i) * kCachePageSize, buffer + i * kCachePageSize, kCachePageSize);
        v.Resident |= bit;
      }
    });
    if (Generation) {
      std::lock_guard<std::mutex> g(M->Lock);
      if (*Generation != M->Generation) return;
    }
    page = (viewIndex + 1) * CC_VIEW_SIZE;
  }
}

}  // namespace

void CcFillRange(SharedCacheMap* M, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages) {
  FillRange(M, Offset, Length, OnlyPartialPages, nullptr);
}

void CcFillRangeAhead(SharedCacheMap* M, ULONGLONG Offset, ULONGLONG Length, ULONG Generation) {
  FillRange(M, Offset, Length, false, &Generation);
}

bool CcRangeResident(SharedCacheMap* M, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages) {
  ULONGLONG end = Offset + Length;
  std::lock_guard<std::mutex> g(M->Lock);
  for (ULONGLONG page = Offset / kCachePageSize * kCachePageSize; page < end; page += kCachePageSize) {
    bool partial = page < Offset || page + kCachePageSize > end;
    if (OnlyPartialPages && !partial) continue;
    // Past the valid data nothing needs reading.
    if (OnlyPartialPages && page >= static_cast<ULONGLONG>(M->Sizes.ValidDataLength.QuadPart)) continue;
    auto it = M->Views.find(page / CC_VIEW_SIZE);
    if (it == M->Views.end() || !(it->second.Resident & (1ULL << ((page % CC_VIEW_SIZE) / kCachePageSize))))
      return false;
  }
  return true;
}

namespace {

// The pages of view Index that [FirstByte, EndByte) touches.
uint64_t RangePagesOfView(ULONGLONG Index, ULONGLONG FirstByte, ULONGLONG EndByte) {
  ULONGLONG viewStart = Index * CC_VIEW_SIZE;
  if (EndByte <= viewStart || FirstByte >= viewStart + CC_VIEW_SIZE) return 0;
  ULONG p0 = FirstByte > viewStart ? static_cast<ULONG>((FirstByte - viewStart) / kCachePageSize) : 0;
  ULONG p1 = EndByte - viewStart >= CC_VIEW_SIZE
                 ? kPagesPerView
                 : static_cast<ULONG>((EndByte - viewStart + kCachePageSize - 1) / kCachePageSize);
  return p1 > p0 ? PageBits(p0, p1 - p0) : 0;
}

bool RangeWritingLocked(SharedCacheMap* M, ULONGLONG FirstByte, ULONGLONG EndByte) {
  for (auto& [index, view] : M->Views)
    if (view.Writing & RangePagesOfView(index, FirstByte, EndByte)) return true;
  return false;
}

// With the map locked (and unlocked while waiting): until no write of the range is under way.
void WaitForWritesLocked(SharedCacheMap* M, std::unique_lock<std::mutex>& Held, ULONGLONG FirstByte,
                         ULONGLONG EndByte) {
  while (RangeWritingLocked(M, FirstByte, EndByte)) CcWaitForWake(M->WriteWaiters, Held);
}

// Writes the pages claimed of one view from a copy: callers may change the view while the write
// runs, and what they change stays dirty. Returns the pages that failed and the first failure.
uint64_t WriteClaimedPages(SharedCacheMap* M, ULONGLONG Index, uint64_t Pages, NTSTATUS* Failure) {
  std::unique_ptr<UCHAR[]> copy(new UCHAR[CC_VIEW_SIZE]);
  ULONGLONG fileSize;
  {
    std::lock_guard<std::mutex> g(M->Lock);
    // Views with pages being written are neither purged nor truncated away.
    const UCHAR* data = M->Views.at(Index).Data.get();
    ForEachRun(Pages, [&](ULONG p, ULONG run) {
      memcpy(copy.get() + p * kCachePageSize, data + p * kCachePageSize, run * kCachePageSize);
    });
    fileSize = static_cast<ULONGLONG>(M->Sizes.FileSize.QuadPart);
  }
  uint64_t failed = 0;
  ForEachRun(Pages, [&](ULONG p, ULONG run) {
    ULONGLONG start = Index * CC_VIEW_SIZE + ULONGLONG(p) * kCachePageSize;
    // Nothing past the end of the file reaches the file system.
    if (start < fileSize) {
      ULONG bytes = static_cast<ULONG>(std::min<ULONGLONG>(fileSize - start, ULONGLONG(run) * kCachePageSize));
      NTSTATUS s = PagingTransfer(M, IRP_MJ_WRITE, start, copy.get() + p * kCachePageSize, bytes);
      if (!NT_SUCCESS(s)) {
        failed |= PageBits(p, run);
        if (NT_SUCCESS(*Failure)) *Failure = s;
      }
    }
  });
  return failed;
}

}  // namespace

void CcWaitForWake(std::vector<PKEVENT>& Waiters, std::unique_lock<std::mutex>& Held) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  Waiters.push_back(&done);
  Held.unlock();
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  Held.lock();
}

bool CcRangeHasUnwrittenData(SharedCacheMap* M, ULONGLONG FirstByte, ULONGLONG EndByte) {
  for (auto& [index, view] : M->Views)
    if ((view.Dirty | view.Writing) & RangePagesOfView(index, FirstByte, EndByte)) return true;
  return false;
}

NTSTATUS CcWriteDirtyViews(SharedCacheMap* M, ULONGLONG FirstByte, ULONGLONG EndByte, bool WaitForOthers) {
  // The dirty pages of the range are claimed at once: they stay marked as being written (not
  // clean) until their write ends, so a flush meanwhile waits for them, and a failed write
  // leaves them dirty. Pages another write has claimed are left to it.
  std::map<ULONGLONG, uint64_t> claimed;
  {
    std::unique_lock<std::mutex> g(M->Lock);
    if (WaitForOthers) WaitForWritesLocked(M, g, FirstByte, EndByte);
    for (auto& [index, view] : M->Views) {
      uint64_t pages = view.Dirty & ~view.Writing & RangePagesOfView(index, FirstByte, EndByte);
      if (!pages) continue;
      view.Dirty &= ~pages;
      view.Writing |= pages;
      claimed[index] = pages;
    }
  }
  NTSTATUS result = STATUS_SUCCESS;
  for (auto& [index, pages] : claimed) {
    uint64_t failed = WriteClaimedPages(M, index, pages, &result);
    std::vector<PKEVENT> waiters;
    {
      std::lock_guard<std::mutex> g(M->Lock);
      CacheView& v = M->Views.at(index);
      v.Writing &= ~pages;
      // A page truncated away meanwhile has nothing left to write.
      v.Dirty |= failed & v.Resident;
      waiters.swap(M->WriteWaiters);
    }
    for (PKEVENT e : waiters) KeSetEvent(e, 0, FALSE);
  }
  return result;
}

}  // namespace nt

using namespace nt;

namespace nt {
namespace {

// Writes the stream's dirty pages of the range under the file system's flush callbacks, which
// hold the stream while its data is written.
NTSTATUS WriteUnderFlushCallbacks(SharedCacheMap* M, ULONGLONG FirstByte, ULONGLONG EndByte, bool WaitForOthers) {
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(M->FileObject);
  PFAST_IO_DISPATCH fastIo = dev->DriverObject->FastIoDispatch;
  bool acquired = fastIo && fastIo->AcquireForCcFlush && NT_SUCCESS(fastIo->AcquireForCcFlush(M->FileObject, dev));
  NTSTATUS s = CcWriteDirtyViews(M, FirstByte, EndByte, WaitForOthers);
  if (acquired && fastIo->ReleaseForCcFlush) fastIo->ReleaseForCcFlush(M->FileObject, dev);
  return s;
}

}  // namespace

void CcWriteBehindPastBudget(SharedCacheMap* M, ULONGLONG Offset, ULONG Length) {
  {
    std::lock_guard<std::mutex> g(M->Lock);
    if (M->Views.size() <= kViewsKeptWhileWriting || M->WriteBehindFailed) return;
  }
  // Pages the lazy writer is writing are left to it.
  if (!NT_SUCCESS(WriteUnderFlushCallbacks(M, 0, ~0ULL, false))) {
    std::lock_guard<std::mutex> g(M->Lock);
    M->WriteBehindFailed = true;
    return;
  }
  const ULONGLONG first = Offset / CC_VIEW_SIZE, last = (Offset + Length - 1) / CC_VIEW_SIZE;
  std::lock_guard<std::mutex> g(M->Lock);
  for (auto it = M->Views.begin(); it != M->Views.end();) {
    const CacheView& v = it->second;
    const bool written = it->first >= first && it->first <= last;
    // Data still to be written, or in use by a transfer, stays.
    if (written || v.Dirty || v.Writing || v.Pins)
      ++it;
    else
      it = M->Views.erase(it);
  }
}

}  // namespace nt

NTKERNELAPI VOID CcFlushCache(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset,
                              ULONG Length, PIO_STATUS_BLOCK IoStatus) {
  if (IoStatus) {
    IoStatus->Status = STATUS_SUCCESS;
    IoStatus->Information = 0;
  }
  SharedCacheMap* m;
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    m = SharedMapOf(SectionObjectPointer);
    if (!m) return;
    m->Busy++;
  }
  ULONGLONG first = FileOffset ? static_cast<ULONGLONG>(FileOffset->QuadPart) : 0;
  ULONGLONG end = FileOffset ? first + Length : ~0ULL;
  NTSTATUS s = WriteUnderFlushCallbacks(m, first, end, true);
  if (NT_SUCCESS(s)) {
    // Data the lazy writer had to give up makes the next flush fail, once.
    std::lock_guard<std::mutex> g(m->Lock);
    if (std::exchange(m->LostWrite, false)) s = STATUS_LOST_WRITEBEHIND_DATA;
  }
  if (IoStatus) {
    IoStatus->Status = s;
    IoStatus->Information = NT_SUCCESS(s) ? Length : 0;
  }
  bool unused;
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    m->Busy--;
    unused = m->OpenCount == 0 && m->Busy == 0;
  }
  if (unused) CcQueueUnusedMapRelease();
}

NTKERNELAPI BOOLEAN CcPurgeCacheSection(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset,
                                        ULONG Length, BOOLEAN) {
  std::lock_guard<std::mutex> g(CacheRegistryLock());
  SharedCacheMap* m = SharedMapOf(SectionObjectPointer);
  if (!m) return TRUE;
  ULONGLONG first = FileOffset ? static_cast<ULONGLONG>(FileOffset->QuadPart) : 0;
  ULONGLONG end = FileOffset && Length ? first + Length : ~0ULL;
  std::lock_guard<std::mutex> mg(m->Lock);
  CcNoteCacheDropped(m);
  bool purged = true;
  for (auto it = m->Views.begin(); it != m->Views.end();) {
    ULONGLONG viewStart = it->first * CC_VIEW_SIZE;
    if (viewStart >= end || viewStart + CC_VIEW_SIZE <= first) {
      ++it;
      continue;
    }
    // Data in use by a transfer stays.
    if (it->second.Pins) {
      purged = false;
      ++it;
      continue;
    }
    ULONGLONG from = std::max(first, viewStart), to = std::min<ULONGLONG>(end, viewStart + CC_VIEW_SIZE);
    ULONG p0 = static_cast<ULONG>((from - viewStart + kCachePageSize - 1) / kCachePageSize);
    ULONG p1 = static_cast<ULONG>((to - viewStart) / kCachePageSize);
    uint64_t gone = p1 > p0 ? PageBits(p0, p1 - p0) : 0;
    // Pages on their way to the medium are dropped too, for nobody to read them again, but their
    // view stays for the write under way, and the caller learns the section was in use.
    if (it->second.Writing & gone) purged = false;
    if (gone == ~0ULL && !it->second.Writing) {
      it = m->Views.erase(it);
      continue;
    }
    it->second.Resident &= ~gone;
    it->second.Dirty &= ~gone;
    ++it;
  }
  return purged;
}
