// Copying between callers and the cache, and MDL transfers over the cached data.
#include <nt/ex.h>

#include <algorithm>
#include <cstring>

#include "cc/cc_internal.h"

namespace nt {
namespace {

// Serves reads and writes of a stream from its cached views, by copying to or from a caller's
// buffer or by handing out MDLs that describe the cached memory itself. Each entry point looks up
// the stream's map, has the needed pages filled, then walks the range view by view under the map's
// lock. Written ranges end up marked dirty for later writing. MDL transfers pin their views until
// the matching complete or abort call gives the chain back.
SharedCacheMap* MapOrRaise(PFILE_OBJECT File) {
  SharedCacheMap* m = SharedMapOf(File->SectionObjectPointer);
  if (!m) ExRaiseStatus(STATUS_INVALID_PARAMETER);  // the caller never initialised caching
  return m;
}

// Calls Piece(view, offset within the view, bytes) for each view the range touches, under the
// map's lock.
template <typename F>
void ForEachPiece(SharedCacheMap* M, ULONGLONG Offset, ULONG Length, F Piece) {
  // Not recursive, so Piece must not take the map's lock or call anything that does.
  std::lock_guard<std::mutex> g(M->Lock);
  ULONG done = 0;
  while (done < Length) {
    ULONGLONG at = Offset + done;
    CacheView& v = M->Views[at / CC_VIEW_SIZE];
    if (!v.Data) v.Data = CcTakeViewMemory();  // pages are filled before they are read
    ULONG within = static_cast<ULONG>(at % CC_VIEW_SIZE);
    // With 262144-byte views, offset 262000 and length 1000 give 144 bytes at the end of view 0,
    // then 856 at the start of view 1 with done at 144.
    ULONG n = std::min<ULONG>(Length - done, CC_VIEW_SIZE - within);
    Piece(v, within, n, done);
    done += n;
  }
}

// Bytes must not be zero. Within 4000 and 200 bytes end at byte 4199, so pages 0 and 1 are set.
uint64_t PagesOf(ULONG Within, ULONG Bytes) {
  ULONG first = Within / kCachePageSize, last = (Within + Bytes - 1) / kCachePageSize;
  uint64_t bits = 0;
  for (ULONG p = first; p <= last; ++p) bits |= 1ULL << p;
  return bits;
}

void MarkDirty(SharedCacheMap* M, ULONGLONG Offset, ULONG Length) {
  ForEachPiece(M, Offset, Length, [](CacheView& v, ULONG within, ULONG n, ULONG) {
    uint64_t pages = PagesOf(within, n);
    // Pages written whole were never read in, so this is what makes them resident.
    v.Resident |= pages;
    v.Dirty |= pages;
  });
  CcNoteDirtyData();
}

PMDL BuildChain(SharedCacheMap* M, ULONGLONG Offset, ULONG Length) {
  PMDL head = nullptr, *tail = &head;
  ForEachPiece(M, Offset, Length, [&](CacheView& v, ULONG within, ULONG n, ULONG) {
    PMDL mdl = IoAllocateMdl(v.Data.get() + within, n, FALSE, FALSE, nullptr);
    if (!mdl) return;
    MmBuildMdlForNonPagedPool(mdl);
    // One pin for each MDL: purging and write-behind keep a pinned view, so its memory outlives
    // the transfer.
    v.Pins++;
    *tail = mdl;
    tail = &mdl->Next;
  });
  return head;
}

void ReleaseChain(SharedCacheMap* M, PMDL Chain) {
  std::lock_guard<std::mutex> g(M->Lock);
  while (Chain) {
    PMDL next = Chain->Next;
    auto address = reinterpret_cast<PUCHAR>(MmGetMdlVirtualAddress(Chain));
    // An MDL does not say which view it came from, so the view is found by address.
    for (auto& [index, view] : M->Views) {
      if (address >= view.Data.get() && address < view.Data.get() + CC_VIEW_SIZE) {
        view.Pins--;
        break;
      }
    }
    IoFreeMdl(Chain);
    Chain = next;
  }
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI BOOLEAN CcCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                               PVOID Buffer, PIO_STATUS_BLOCK IoStatus) {
  SharedCacheMap* m = MapOrRaise(FileObject);
  auto offset = static_cast<ULONGLONG>(FileOffset->QuadPart);
  if (Length && !CcRangeResident(m, offset, Length, false)) {
    // Nothing has been copied and IoStatus is untouched, so the caller can retry with Wait.
    if (!Wait) return FALSE;
    // A read-ahead already reading the range is not read again beside it.
    CcWaitForReadAhead(m, offset, Length);
    CcFillRange(m, offset, Length, false);
  }
  auto* out = static_cast<PUCHAR>(Buffer);
  ForEachPiece(m, offset, Length, [&](CacheView& v, ULONG within, ULONG n, ULONG done) {
    memcpy(out + done, v.Data.get() + within, n);
  });
  CcNoteRead(FileObject, m, offset, Length);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
  return TRUE;
}

NTKERNELAPI BOOLEAN CcCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                PVOID Buffer) {
  SharedCacheMap* m = MapOrRaise(FileObject);
  auto offset = static_cast<ULONGLONG>(FileOffset->QuadPart);
  if (Length == 0) return TRUE;
  if (!CcRangeResident(m, offset, Length, true)) {
    if (!Wait) return FALSE;
  }
  // Needed even when the check passed: it skips partly covered pages past the valid data, which
  // still have to be zeroed around the new bytes. A read error raises here, before the cache
  // changes.
  CcFillRange(m, offset, Length, true);
  auto* in = static_cast<const UCHAR*>(Buffer);
  ForEachPiece(m, offset, Length, [&](CacheView& v, ULONG within, ULONG n, ULONG done) {
    memcpy(v.Data.get() + within, in + done, n);
  });
  MarkDirty(m, offset, Length);
  // Writes synchronously, so callers that cannot wait leave their data to the lazy writer.
  if (Wait) CcWriteBehindPastBudget(m, offset, Length);
  return TRUE;
}

NTKERNELAPI VOID CcMdlRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, PMDL* MdlChain,
                           PIO_STATUS_BLOCK IoStatus) {
  SharedCacheMap* m = MapOrRaise(FileObject);
  auto offset = static_cast<ULONGLONG>(FileOffset->QuadPart);
  CcFillRange(m, offset, Length, false);
  *MdlChain = BuildChain(m, offset, Length);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
}

NTKERNELAPI VOID CcMdlReadComplete(PFILE_OBJECT FileObject, PMDL MdlChain) {
  ReleaseChain(MapOrRaise(FileObject), MdlChain);
}

NTKERNELAPI VOID CcPrepareMdlWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                   PMDL* MdlChain, PIO_STATUS_BLOCK IoStatus) {
  SharedCacheMap* m = MapOrRaise(FileObject);
  auto offset = static_cast<ULONGLONG>(FileOffset->QuadPart);
  // Pages covered whole are not read; they become resident only on completion.
  CcFillRange(m, offset, Length, true);
  *MdlChain = BuildChain(m, offset, Length);
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = Length;
}

NTKERNELAPI VOID CcMdlWriteComplete(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PMDL MdlChain) {
  SharedCacheMap* m = MapOrRaise(FileObject);
  auto offset = static_cast<ULONGLONG>(FileOffset->QuadPart);
  ULONG length = 0;
  for (PMDL p = MdlChain; p; p = p->Next) length += p->ByteCount;
  // Marked before the pins go, so the view cannot be dropped as clean in between.
  if (length) MarkDirty(m, offset, length);
  ReleaseChain(m, MdlChain);
}

// Nothing is marked, so pages that were not resident before stay so and are filled again before a
// copy read uses them.
NTKERNELAPI VOID CcMdlWriteAbort(PFILE_OBJECT FileObject, PMDL MdlChain) {
  ReleaseChain(MapOrRaise(FileObject), MdlChain);
}
