// The cache manager: per-stream caches of file data in 256 KB views, filled and written by
// paging I/O to the file system, and a lazy writer that writes dirty data behind the callers.
#pragma once
#include "io_fs.h"
#include "mm.h"

struct CC_FILE_SIZES {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER FileSize;
  LARGE_INTEGER ValidDataLength;
};
typedef CC_FILE_SIZES* PCC_FILE_SIZES;

typedef BOOLEAN (*PACQUIRE_FOR_LAZY_WRITE)(PVOID Context, BOOLEAN Wait);
typedef VOID (*PRELEASE_FROM_LAZY_WRITE)(PVOID Context);
typedef BOOLEAN (*PACQUIRE_FOR_READ_AHEAD)(PVOID Context, BOOLEAN Wait);
typedef VOID (*PRELEASE_FROM_READ_AHEAD)(PVOID Context);
struct CACHE_MANAGER_CALLBACKS {
  PACQUIRE_FOR_LAZY_WRITE AcquireForLazyWrite;
  PRELEASE_FROM_LAZY_WRITE ReleaseFromLazyWrite;
  PACQUIRE_FOR_READ_AHEAD AcquireForReadAhead;
  PRELEASE_FROM_READ_AHEAD ReleaseFromReadAhead;
};
typedef CACHE_MANAGER_CALLBACKS* PCACHE_MANAGER_CALLBACKS;

struct CACHE_UNINITIALIZE_EVENT {
  CACHE_UNINITIALIZE_EVENT* Next;
  KEVENT Event;
};
typedef CACHE_UNINITIALIZE_EVENT* PCACHE_UNINITIALIZE_EVENT;

// How often the lazy writer looks for dirty data, and how long data stays dirty before it
// writes it.
#define CC_LAZY_WRITER_SCAN_MS 1000
#define CC_LAZY_WRITE_AGE_MS 1000
#define CC_VIEW_SIZE (256 * 1024)

inline BOOLEAN CcIsFileCached(PFILE_OBJECT FileObject) { return FileObject->PrivateCacheMap != nullptr; }

// The stream's cache is made on its first initialisation and kept while any file object of the
// stream has the cache initialised or dirty data remains; it holds a reference on the first
// file object, whose paging I/O it sends.
NTKERNELAPI VOID CcInitializeCacheMap(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes, BOOLEAN PinAccess,
                                      PCACHE_MANAGER_CALLBACKS Callbacks, PVOID LazyWriteContext);
// TruncateSize (when given) cuts the cached data. Returns TRUE when the stream's cache went.
NTKERNELAPI BOOLEAN CcUninitializeCacheMap(PFILE_OBJECT FileObject, PLARGE_INTEGER TruncateSize,
                                           PCACHE_UNINITIALIZE_EVENT UninitializeCompleteEvent);
NTKERNELAPI VOID CcSetFileSizes(PFILE_OBJECT FileObject, PCC_FILE_SIZES FileSizes);
NTKERNELAPI VOID CcSetAdditionalCacheAttributes(PFILE_OBJECT FileObject, BOOLEAN DisableReadAhead,
                                                BOOLEAN DisableWriteBehind);

// With Wait FALSE these answer FALSE, having done nothing, when data they need is not in the
// cache. Errors of the paging I/O are raised.
NTKERNELAPI BOOLEAN CcCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                               PVOID Buffer, PIO_STATUS_BLOCK IoStatus);
NTKERNELAPI BOOLEAN CcCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                PVOID Buffer);
// MDL transfers: the chain describes the cached data itself until completed.
NTKERNELAPI VOID CcMdlRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, PMDL* MdlChain,
                           PIO_STATUS_BLOCK IoStatus);
NTKERNELAPI VOID CcMdlReadComplete(PFILE_OBJECT FileObject, PMDL MdlChain);
NTKERNELAPI VOID CcPrepareMdlWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                   PMDL* MdlChain, PIO_STATUS_BLOCK IoStatus);
NTKERNELAPI VOID CcMdlWriteComplete(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PMDL MdlChain);
NTKERNELAPI VOID CcMdlWriteAbort(PFILE_OBJECT FileObject, PMDL MdlChain);

// Writes the dirty data of the range (all of the stream without FileOffset) now.
NTKERNELAPI VOID CcFlushCache(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset,
                              ULONG Length, PIO_STATUS_BLOCK IoStatus);
// Drops the cached data of the range (all of it with Length 0), dirty or not; FALSE when some
// of it is in use by an MDL transfer.
NTKERNELAPI BOOLEAN CcPurgeCacheSection(PSECTION_OBJECT_POINTERS SectionObjectPointer, PLARGE_INTEGER FileOffset,
                                        ULONG Length, BOOLEAN UninitializeCacheMaps);
// Runs a lazy-writer pass now and waits until it is over.
NTKERNELAPI NTSTATUS CcWaitForCurrentLazyWriterActivity();
