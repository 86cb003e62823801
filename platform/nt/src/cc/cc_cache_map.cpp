// Cache maps: made by the first file object of a stream that initialises caching, kept while
// any has it initialised or dirty data waits for the lazy writer.
#include <nt/ob.h>

#include <algorithm>
#include <cstring>

#include "cc/cc_internal.h"

namespace nt {

std::mutex& CacheRegistryLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<SharedCacheMap*>& CacheMaps() {
  static auto* v = new std::vector<SharedCacheMap*>;
  return *v;
}

namespace {

// Views' memory kept for the next views: as many as a stream written through holds.
constexpr size_t kKeptViewMemory = kViewsKeptWhileWriting;

std::mutex& ViewMemoryLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<UCHAR*>& KeptViewMemory() {
  static auto* v = new std::vector<UCHAR*>;
  return *v;
}

}  // namespace

void ViewMemoryReturn::operator()(UCHAR* Data) const {
  {
    std::lock_guard<std::mutex> g(ViewMemoryLock());
    if (KeptViewMemory().size() < kKeptViewMemory) {
      KeptViewMemory().push_back(Data);
      return;
    }
  }
  delete[] Data;
}

ViewMemory CcTakeViewMemory() {
  {
    std::lock_guard<std::mutex> g(ViewMemoryLock());
    auto& kept = KeptViewMemory();
    if (!kept.empty()) {
      UCHAR* data = kept.back();
      kept.pop_back();
      return ViewMemory(data);
    }
  }
  return ViewMemory(new UCHAR[CC_VIEW_SIZE]);
}

namespace {

// Drops cached data at and beyond Size, and zeroes the rest of the page Size falls in.
void TruncateLocked(SharedCacheMap* M, ULONGLONG Size) {
  CcNoteCacheDropped(M);
  for (auto it = M->Views.begin(); it != M->Views.end();) {
    ULONGLONG viewStart = it->first * CC_VIEW_SIZE;
    CacheView& v = it->second;
    if (viewStart >= Size) {
      // A view in use by a transfer or a write under way stays, emptied.
      if (v.Pins == 0 && v.Writing == 0) {
        it = M->Views.erase(it);
        continue;
      }
      v.Resident = v.Dirty = 0;
    }
    if (viewStart + CC_VIEW_SIZE > Size && Size > viewStart) {
      ULONG within = static_cast<ULONG>(Size - viewStart);
      ULONG firstGone = (within + kCachePageSize - 1) / kCachePageSize;
      uint64_t keep = firstGone >= kPagesPerView ? ~0ULL : ((1ULL << firstGone) - 1);
      v.Resident &= keep;
      v.Dirty &= keep;
      memset(v.Data.get() + within, 0, CC_VIEW_SIZE - within);
    }
    ++it;
  }
}

}  // namespace

PFILE_OBJECT CcDeleteMapIfUnusedLocked(SharedCacheMap* M) {
  if (M->OpenCount != 0 || M->Busy != 0) return nullptr;
  {
    std::lock_guard<std::mutex> g(M->Lock);
    if (CcRangeHasUnwrittenData(M, 0, ~0ULL)) return nullptr;
  }
  auto& maps = CacheMaps();
  maps.erase(std::remove(maps.begin(), maps.end(), M), maps.end());
  if (M->Section->SharedCacheMap == M) M->Section->SharedCacheMap = nullptr;
  if (M->Section->DataSectionObject == M) M->Section->DataSectionObject = nullptr;
  for (PCACHE_UNINITIALIZE_EVENT e = nullptr; !M->UninitializeWaiters.empty();) {
    e = M->UninitializeWaiters.back();
    M->UninitializeWaiters.pop_back();
    KeSetEvent(&e->Event, 0, FALSE);
  }
  PFILE_OBJECT file = M->FileObject;
  delete M;
  return file;
}

}  // namespace nt

using namespace nt;

NTKERNELAPI VOID CcInitializeCacheMap(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes, BOOLEAN,
                                      PCACHE_MANAGER_CALLBACKS Callbacks, PVOID LazyWriteContext) {
  CcStartLazyWriter();
  std::lock_guard<std::mutex> g(CacheRegistryLock());
  SharedCacheMap* m = SharedMapOf(FileObject->SectionObjectPointer);
  if (!m) {
    m = new SharedCacheMap;
    m->FileObject = FileObject;
    ObReferenceObject(FileObject);
    m->Section = FileObject->SectionObjectPointer;
    m->Sizes = *FileSizes;
    m->Callbacks = *Callbacks;
    m->LazyWriteContext = LazyWriteContext;
    FileObject->SectionObjectPointer->SharedCacheMap = m;
    // A cached stream has a data section, which file systems look for before they purge; the
    // cache map stands for it.
    FileObject->SectionObjectPointer->DataSectionObject = m;
    CacheMaps().push_back(m);
  }
  if (!FileObject->PrivateCacheMap) {
    FileObject->PrivateCacheMap = new PrivateCacheMap{m};
    m->OpenCount++;
  }
  FileObject->Flags |= FO_CACHE_SUPPORTED;
}

NTKERNELAPI BOOLEAN CcUninitializeCacheMap(PFILE_OBJECT FileObject, PLARGE_INTEGER TruncateSize,
                                           PCACHE_UNINITIALIZE_EVENT UninitializeCompleteEvent) {
  PFILE_OBJECT release = nullptr;
  bool gone = false;
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    SharedCacheMap* m = SharedMapOf(FileObject->SectionObjectPointer);
    auto* p = static_cast<PrivateCacheMap*>(FileObject->PrivateCacheMap);
    if (p) {
      FileObject->PrivateCacheMap = nullptr;
      delete p;
      if (m) m->OpenCount--;
    }
    if (!m) {
      if (UninitializeCompleteEvent) KeSetEvent(&UninitializeCompleteEvent->Event, 0, FALSE);
      return TRUE;
    }
    if (TruncateSize) {
      std::lock_guard<std::mutex> mg(m->Lock);
      TruncateLocked(m, static_cast<ULONGLONG>(TruncateSize->QuadPart));
      if (m->Sizes.FileSize.QuadPart > TruncateSize->QuadPart) m->Sizes.FileSize = *TruncateSize;
      if (m->Sizes.ValidDataLength.QuadPart > TruncateSize->QuadPart) m->Sizes.ValidDataLength = *TruncateSize;
    }
    if (UninitializeCompleteEvent) m->UninitializeWaiters.push_back(UninitializeCompleteEvent);
    release = CcDeleteMapIfUnusedLocked(m);
    gone = release != nullptr;
  }
  if (release) ObDereferenceObject(release);
  return gone;
}

NTKERNELAPI VOID CcSetFileSizes(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes) {
  // The caller's file object need not hold the cache: the lazy writer may let go of the stream's
  // map at any moment, and only the registry lock keeps it while it is found and locked.
  std::lock_guard<std::mutex> r(CacheRegistryLock());
  SharedCacheMap* m = SharedMapOf(FileObject->SectionObjectPointer);
  if (!m) return;
  std::lock_guard<std::mutex> g(m->Lock);
  if (FileSizes->FileSize.QuadPart < m->Sizes.FileSize.QuadPart)
    TruncateLocked(m, static_cast<ULONGLONG>(FileSizes->FileSize.QuadPart));
  m->Sizes = *FileSizes;
}

NTKERNELAPI VOID CcSetAdditionalCacheAttributes(PFILE_OBJECT FileObject, BOOLEAN DisableReadAhead, BOOLEAN) {
  // Write-behind is the lazy writer's, whatever is asked here.
  std::lock_guard<std::mutex> r(CacheRegistryLock());
  SharedCacheMap* m = SharedMapOf(FileObject->SectionObjectPointer);
  if (!m) return;
  std::lock_guard<std::mutex> g(m->Lock);
  m->ReadAheadDisabled = DisableReadAhead != FALSE;
}
