// Stand-in internals of the cache manager, shared by its parts.
#pragma once
#include <nt/cc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace nt {

constexpr ULONG kCachePageSize = 4096;
constexpr ULONG kPagesPerView = CC_VIEW_SIZE / kCachePageSize;
static_assert(kPagesPerView == 64, "a view's page bits fit one 64-bit word");

// A view's memory goes back to a few kept for the next views when the view goes: a stream
// read or written through in order lets go of views behind it and takes new ones ahead, and
// memory the system maps afresh costs a fault for each of its pages at first touch.
struct ViewMemoryReturn {
  void operator()(UCHAR* Data) const;
};
using ViewMemory = std::unique_ptr<UCHAR[], ViewMemoryReturn>;
// CC_VIEW_SIZE bytes, as the last user left them.
ViewMemory CcTakeViewMemory();

struct CacheView {
  ViewMemory Data;  // CC_VIEW_SIZE bytes
  uint64_t Resident = 0;          // pages that hold the stream's data
  uint64_t Dirty = 0;             // pages changed since they were last written
  uint64_t Writing = 0;           // pages whose paging write is under way: clean only once it succeeds
  LONG Pins = 0;                  // MDL transfers using the view
};

// One per stream, found through the stream's section object pointers.
struct SharedCacheMap {
  std::mutex Lock;  // guards everything below but the fields the registry guards
  PFILE_OBJECT FileObject;  // referenced; paging I/O goes through it
  PSECTION_OBJECT_POINTERS Section;
  CC_FILE_SIZES Sizes;
  CACHE_MANAGER_CALLBACKS Callbacks;
  PVOID LazyWriteContext;
  std::map<ULONGLONG, CacheView> Views;  // by view index
  ULONG FailedLazyWrites = 0;
  bool LostWrite = false;  // delayed-write data was dropped; the next flush reports it (Lock)
  // A write-behind from a copy write failed: the lazy writer alone retries until it succeeds
  // (Lock).
  bool WriteBehindFailed = false;
  std::vector<PCACHE_UNINITIALIZE_EVENT> UninitializeWaiters;
  std::vector<PKEVENT> WriteWaiters;  // flushes waiting for writes under way to end
  // Read-ahead (Lock): on only once the file system asked for it; how far it has been asked for; the one
  // range queued or being read (its start moves on as each view is in), and the readers waiting
  // for it.
  bool ReadAheadDisabled = true;
  ULONGLONG ReadAheadEnd = 0;
  bool ReadAheadQueued = false;
  ULONGLONG ReadAheadFrom = 0, ReadAheadTo = 0;
  std::vector<PKEVENT> ReadAheadWaiters;
  // Counts the purges and truncations (Lock): data read before one is stale, and a read-ahead
  // that sees it changed keeps nothing of what it read.
  ULONG Generation = 0;
  // Guarded by the registry lock:
  LONG OpenCount = 0;  // file objects with the cache initialised
  LONG Busy = 0;       // lazy-writer passes and flushes using it
};

struct PrivateCacheMap {
  SharedCacheMap* Shared;
  // The file object's reads, for finding a sequential reader (the shared map's lock).
  ULONGLONG LastReadEnd = ~0ULL;
  ULONG SequentialReads = 0;
};

inline SharedCacheMap* SharedMapOf(PSECTION_OBJECT_POINTERS S) {
  return S ? static_cast<SharedCacheMap*>(S->SharedCacheMap) : nullptr;
}

// The registry of every stream's cache, for the lazy writer.
std::mutex& CacheRegistryLock();
std::vector<SharedCacheMap*>& CacheMaps();

// Writes the dirty pages of [FirstByte, EndByte) through paging I/O, with the map unlocked while
// the writes run; pages that fail stay dirty. A flush (WaitForOthers) first waits for writes
// already under way in the range, so that what was dirty when it began is written when it
// returns. Returns the first failure.
NTSTATUS CcWriteDirtyViews(SharedCacheMap* Map, ULONGLONG FirstByte, ULONGLONG EndByte, bool WaitForOthers);
// A stream with more views than this, after a copy write that may wait, has its dirty data
// written at once and its clean views let go of: a large file copied through the cache holds a
// few megabytes, not the whole file until the lazy writer's next pass.
constexpr size_t kViewsKeptWhileWriting = 16;
// Does so for the copy write of [Offset, Offset + Length), whose views stay.
void CcWriteBehindPastBudget(SharedCacheMap* Map, ULONGLONG Offset, ULONG Length);
// With the map locked (Held): waits, unlocked, until one of the events is set; the setter swaps
// the list out and sets each.
void CcWaitForWake(std::vector<PKEVENT>& Waiters, std::unique_lock<std::mutex>& Held);
// With the map locked: whether a page of the range is dirty or being written.
bool CcRangeHasUnwrittenData(SharedCacheMap* Map, ULONGLONG FirstByte, ULONGLONG EndByte);
// Makes the pages of the range resident (only the ones it covers in part when
// OnlyPartialPages): reads those below the valid data, zeroes the rest. Raises I/O errors.
void CcFillRange(SharedCacheMap* Map, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages);
// The same for a read-ahead: keeps nothing of what it read once Generation has moved on.
void CcFillRangeAhead(SharedCacheMap* Map, ULONGLONG Offset, ULONGLONG Length, ULONG Generation);
// With the map locked: the stream's cached data changed under any read under way (a purge or
// a truncation); read-ahead starts afresh.
void CcNoteCacheDropped(SharedCacheMap* Map);
// After a copy read of the file object: a reader that keeps reading on from where it stopped
// has the data after its read brought into the cache in the background.
void CcNoteRead(PFILE_OBJECT File, SharedCacheMap* Map, ULONGLONG Offset, ULONG Length);
// Before a copy read fills its range itself: waits for a read-ahead of the range under way.
void CcWaitForReadAhead(SharedCacheMap* Map, ULONGLONG Offset, ULONG Length);
// Until no read-ahead is queued or under way.
void CcWaitForReadAheadIdle();
bool CcRangeResident(SharedCacheMap* Map, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages);
// A change made dirty pages: the lazy writer schedules a pass.
void CcNoteDirtyData();
// With the registry lock held: deletes the map when nothing keeps it. The caller drops the file
// object reference handed back (outside every lock) when it is not null.
PFILE_OBJECT CcDeleteMapIfUnusedLocked(SharedCacheMap* Map);
void CcStartLazyWriter();
// Asks the lazy writer to let go of the caches nobody uses any more. Callers in a file system's
// request (a flush) never drop the last reference of a stream themselves: the close it sends
// would re-enter the file system under the caller's locks.
void CcQueueUnusedMapRelease();

}  // namespace nt
