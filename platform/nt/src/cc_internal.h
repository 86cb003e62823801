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

struct CacheView {
  std::unique_ptr<UCHAR[]> Data;  // CC_VIEW_SIZE bytes
  uint64_t Resident = 0;          // pages that hold the stream's data
  uint64_t Dirty = 0;             // pages changed since they were last written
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
  std::vector<PCACHE_UNINITIALIZE_EVENT> UninitializeWaiters;
  // Guarded by the registry lock:
  LONG OpenCount = 0;  // file objects with the cache initialised
  LONG Busy = 0;       // lazy-writer passes and flushes using it
};

struct PrivateCacheMap {
  SharedCacheMap* Shared;
};

inline SharedCacheMap* SharedMapOf(PSECTION_OBJECT_POINTERS S) {
  return S ? static_cast<SharedCacheMap*>(S->SharedCacheMap) : nullptr;
}

// The registry of every stream's cache, for the lazy writer.
std::mutex& CacheRegistryLock();
std::vector<SharedCacheMap*>& CacheMaps();

// Writes the dirty pages of the views in [First, Last) (view indices) through paging I/O, with
// the map unlocked while the writes run. Returns the first failure.
NTSTATUS CcWriteDirtyViews(SharedCacheMap* Map, ULONGLONG FirstByte, ULONGLONG EndByte);
// Makes the pages of the range resident (only the ones it covers in part when
// OnlyPartialPages): reads those below the valid data, zeroes the rest. Raises I/O errors.
void CcFillRange(SharedCacheMap* Map, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages);
bool CcRangeResident(SharedCacheMap* Map, ULONGLONG Offset, ULONGLONG Length, bool OnlyPartialPages);
// A change made dirty pages: the lazy writer schedules a pass.
void CcNoteDirtyData();
// With the registry lock held: deletes the map when nothing keeps it. The caller drops the file
// object reference handed back (outside every lock) when it is not null.
PFILE_OBJECT CcDeleteMapIfUnusedLocked(SharedCacheMap* Map);
void CcStartLazyWriter();

}  // namespace nt
