// The file-system run-time library: common FCB headers, byte-range locks, oplocks, directory
// change notification, volume events, name expressions and legality, status normalisation and
// the fast copy routines.
#pragma once
#include "ex.h"
#include "io_fs.h"

// Pool that raises STATUS_INSUFFICIENT_RESOURCES instead of answering null.
NTKERNELAPI PVOID FsRtlAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);

// The head of every FCB that the cache manager and the fast-I/O paths read.
enum FAST_IO_POSSIBLE : UCHAR { FastIoIsNotPossible = 0, FastIoIsPossible = 1, FastIoIsQuestionable = 2 };
#define FSRTL_FLAG_FILE_MODIFIED 0x01
#define FSRTL_FLAG_FILE_LENGTH_CHANGED 0x02
#define FSRTL_FLAG_LIMIT_MODIFIED_PAGES 0x04
#define FSRTL_FLAG_ACQUIRE_MAIN_RSRC_EX 0x08
#define FSRTL_FLAG_ACQUIRE_MAIN_RSRC_SH 0x10
#define FSRTL_FLAG_USER_MAPPED_FILE 0x20
#define FSRTL_FLAG_ADVANCED_HEADER 0x40
#define FSRTL_FLAG2_DO_MODIFIED_WRITE 0x01
#define FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS 0x02

struct FSRTL_COMMON_FCB_HEADER {
  CSHORT NodeTypeCode;
  CSHORT NodeByteSize;
  UCHAR Flags;
  UCHAR IsFastIoPossible;  // FAST_IO_POSSIBLE
  UCHAR Flags2;
  UCHAR Reserved;
  PERESOURCE Resource;
  PERESOURCE PagingIoResource;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER FileSize;
  LARGE_INTEGER ValidDataLength;
};
typedef FSRTL_COMMON_FCB_HEADER* PFSRTL_COMMON_FCB_HEADER;

struct FSRTL_ADVANCED_FCB_HEADER : FSRTL_COMMON_FCB_HEADER {
  PFAST_MUTEX FastMutex;
  LIST_ENTRY FilterContexts;
};
typedef FSRTL_ADVANCED_FCB_HEADER* PFSRTL_ADVANCED_FCB_HEADER;

inline VOID FsRtlSetupAdvancedFcbHeader(PFSRTL_ADVANCED_FCB_HEADER Header, PFAST_MUTEX FastMutex) {
  Header->Flags |= FSRTL_FLAG_ADVANCED_HEADER;
  Header->Flags2 |= FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS;
  Header->FastMutex = FastMutex;
  Header->FilterContexts.Flink = Header->FilterContexts.Blink = &Header->FilterContexts;
}
// No filters attach stream contexts in the stand-in; nothing to tear down.
inline VOID FsRtlTeardownPerStreamContexts(PFSRTL_ADVANCED_FCB_HEADER) {}

// Byte-range locks. Owners are (file object, process, key); a process is the requester's
// identity (IoGetRequestorProcess), not an address.
struct EPROCESS;
typedef EPROCESS* PEPROCESS;
NTKERNELAPI PEPROCESS IoGetRequestorProcess(PIRP Irp);
NTKERNELAPI PEPROCESS PsGetCurrentProcess();

struct FILE_LOCK_INFO {
  LARGE_INTEGER StartingByte;
  LARGE_INTEGER Length;
  BOOLEAN ExclusiveLock;
  ULONG Key;
  PFILE_OBJECT FileObject;
  PVOID ProcessId;
  LARGE_INTEGER EndingByte;
};
typedef FILE_LOCK_INFO* PFILE_LOCK_INFO;

typedef NTSTATUS (*PCOMPLETE_LOCK_IRP_ROUTINE)(PVOID Context, PIRP Irp);
typedef VOID (*PUNLOCK_ROUTINE)(PVOID Context, PFILE_LOCK_INFO FileLockInfo);

// Our own layout; the granted and waiting locks live in LockInformation.
struct FILE_LOCK {
  PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine;
  PUNLOCK_ROUTINE UnlockRoutine;
  BOOLEAN FastIoIsQuestionable;  // set once a lock was granted
  PVOID LockInformation;
};
typedef FILE_LOCK* PFILE_LOCK;

NTKERNELAPI VOID FsRtlInitializeFileLock(PFILE_LOCK FileLock, PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine,
                                         PUNLOCK_ROUTINE UnlockRoutine);
// Completes waiting lock requests with STATUS_RANGE_NOT_LOCKED and drops every lock.
NTKERNELAPI VOID FsRtlUninitializeFileLock(PFILE_LOCK FileLock);
NTKERNELAPI PFILE_LOCK FsRtlAllocateFileLock(PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine,
                                             PUNLOCK_ROUTINE UnlockRoutine);
NTKERNELAPI VOID FsRtlFreeFileLock(PFILE_LOCK FileLock);
// Serves an IRP_MJ_LOCK_CONTROL request and completes it (a lock that must wait stays pending
// until the conflicting locks go).
NTKERNELAPI NTSTATUS FsRtlProcessFileLock(PFILE_LOCK FileLock, PIRP Irp, PVOID Context);
// The fast-I/O lock: TRUE when it decided (IoStatus holds the answer), FALSE when the request
// must come as an IRP (a lock that would wait).
NTKERNELAPI BOOLEAN FsRtlPrivateLock(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                                     PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key,
                                     BOOLEAN FailImmediately, BOOLEAN ExclusiveLock, PIO_STATUS_BLOCK Iosb,
                                     PIRP Irp, PVOID Context, BOOLEAN AlreadySynchronized);
inline BOOLEAN FsRtlFastLock(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                             PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key, BOOLEAN FailImmediately,
                             BOOLEAN ExclusiveLock, PIO_STATUS_BLOCK Iosb, PVOID Context,
                             BOOLEAN AlreadySynchronized) {
  return FsRtlPrivateLock(FileLock, FileObject, FileOffset, Length, ProcessId, Key, FailImmediately, ExclusiveLock,
                          Iosb, nullptr, Context, AlreadySynchronized);
}
NTKERNELAPI NTSTATUS FsRtlFastUnlockSingle(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                                           PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key, PVOID Context,
                                           BOOLEAN AlreadySynchronized);
// Also ends the owner's waiting lock requests (STATUS_RANGE_NOT_LOCKED): its handle is going.
NTKERNELAPI NTSTATUS FsRtlFastUnlockAll(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId,
                                        PVOID Context);
NTKERNELAPI NTSTATUS FsRtlFastUnlockAllByKey(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId,
                                             ULONG Key, PVOID Context);
// Whether the transfer of the IRP (a read or write) may go ahead past the locks of others.
NTKERNELAPI BOOLEAN FsRtlCheckLockForReadAccess(PFILE_LOCK FileLock, PIRP Irp);
NTKERNELAPI BOOLEAN FsRtlCheckLockForWriteAccess(PFILE_LOCK FileLock, PIRP Irp);
NTKERNELAPI BOOLEAN FsRtlFastCheckLockForRead(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte,
                                              PLARGE_INTEGER Length, ULONG Key, PFILE_OBJECT FileObject,
                                              PVOID ProcessId);
NTKERNELAPI BOOLEAN FsRtlFastCheckLockForWrite(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte,
                                               PLARGE_INTEGER Length, ULONG Key, PVOID FileObject,
                                               PVOID ProcessId);
NTKERNELAPI BOOLEAN FsRtlAreThereCurrentFileLocks(PFILE_LOCK FileLock);

// Oplocks. The stand-in grants none: requests are refused, so every open and transfer may
// proceed at once and fast I/O is never held back by an oplock.
typedef PVOID OPLOCK;
typedef OPLOCK* POPLOCK;
typedef VOID (*POPLOCK_WAIT_COMPLETE_ROUTINE)(PVOID Context, PIRP Irp);
typedef VOID (*POPLOCK_FS_PREPOST_IRP)(PVOID Context, PIRP Irp);
NTKERNELAPI VOID FsRtlInitializeOplock(POPLOCK Oplock);
NTKERNELAPI VOID FsRtlUninitializeOplock(POPLOCK Oplock);
NTKERNELAPI NTSTATUS FsRtlCheckOplock(POPLOCK Oplock, PIRP Irp, PVOID Context,
                                      POPLOCK_WAIT_COMPLETE_ROUTINE CompletionRoutine,
                                      POPLOCK_FS_PREPOST_IRP PostIrpRoutine);
// Completes the oplock request or acknowledgement.
NTKERNELAPI NTSTATUS FsRtlOplockFsctrl(POPLOCK Oplock, PIRP Irp, ULONG OpenCount);
NTKERNELAPI BOOLEAN FsRtlOplockIsFastIoPossible(POPLOCK Oplock);
NTKERNELAPI BOOLEAN FsRtlCurrentBatchOplock(POPLOCK Oplock);

// Directory change notification. A watch is kept per FsContext (one per directory handle) on the
// volume's list; its IRP waits until a matching change is reported or the handle is cleaned up.
struct NOTIFY_SYNC;
typedef NOTIFY_SYNC* PNOTIFY_SYNC;
struct SECURITY_SUBJECT_CONTEXT;
typedef BOOLEAN (*PCHECK_FOR_TRAVERSE_ACCESS)(PVOID NotifyContext, PVOID TargetContext,
                                              SECURITY_SUBJECT_CONTEXT* SubjectContext);
NTKERNELAPI VOID FsRtlNotifyInitializeSync(PNOTIFY_SYNC* NotifySync);
NTKERNELAPI VOID FsRtlNotifyUninitializeSync(PNOTIFY_SYNC* NotifySync);
// FullDirectoryName is the directory's full name on the volume ("\" for the root); it must stay
// valid until the handle's cleanup. Changes reported while no IRP waits are kept for the next one.
NTKERNELAPI VOID FsRtlNotifyFullChangeDirectory(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext,
                                                PUNICODE_STRING FullDirectoryName, BOOLEAN WatchTree,
                                                BOOLEAN IgnoreBuffer, ULONG CompletionFilter, PIRP NotifyIrp,
                                                PCHECK_FOR_TRAVERSE_ACCESS TraverseCallback,
                                                SECURITY_SUBJECT_CONTEXT* SubjectContext);
// FullTargetName is the changed object's full name; its last component starts at
// TargetNameOffset (bytes).
NTKERNELAPI VOID FsRtlNotifyFullReportChange(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList,
                                             PUNICODE_STRING FullTargetName, USHORT TargetNameOffset,
                                             PUNICODE_STRING StreamName, PUNICODE_STRING NormalizedParentName,
                                             ULONG FilterMatch, ULONG Action, PVOID TargetContext);
// Completes the handle's waiting IRPs with STATUS_NOTIFY_CLEANUP and forgets its watch.
NTKERNELAPI VOID FsRtlNotifyCleanup(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext);

// Volume events that file systems announce for a volume (through a file object on it).
#define FSRTL_VOLUME_DISMOUNT 1
#define FSRTL_VOLUME_DISMOUNT_FAILED 2
#define FSRTL_VOLUME_LOCK 3
#define FSRTL_VOLUME_LOCK_FAILED 4
#define FSRTL_VOLUME_UNLOCK 5
#define FSRTL_VOLUME_MOUNT 6
NTKERNELAPI NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT FileObject, ULONG EventCode);
// Stand-in control: who hears volume events (the machine host, tests); null: nobody.
typedef VOID (*PNT_VOLUME_EVENT_LISTENER)(PDEVICE_OBJECT RealDevice, ULONG EventCode, PVOID Context);
NTKERNELAPI VOID NtSetVolumeEventListener(PNT_VOLUME_EVENT_LISTENER Listener, PVOID Context);

// Names. Expressions use '*' and '?' and the DOS forms below; with IgnoreCase the expression
// must already be upcased.
#define DOS_STAR u'<'
#define DOS_QM u'>'
#define DOS_DOT u'"'
NTKERNELAPI BOOLEAN FsRtlDoesNameContainWildCards(PUNICODE_STRING Name);
NTKERNELAPI BOOLEAN FsRtlIsNameInExpression(PUNICODE_STRING Expression, PUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                            PWCHAR UpcaseTable);
// Whether an OEM name is a legal 8.3 name (with the permitted wildcards, path and backslash).
NTKERNELAPI BOOLEAN FsRtlIsFatDbcsLegal(ANSI_STRING DbcsName, BOOLEAN WildCardsPermissible,
                                        BOOLEAN PathNamePermissible, BOOLEAN LeadingBackslashPermissible);

// Statuses a file system may raise and complete with; others (faults) are replaced.
NTKERNELAPI BOOLEAN FsRtlIsNtstatusExpected(NTSTATUS Exception);
NTKERNELAPI NTSTATUS FsRtlNormalizeNtstatus(NTSTATUS Exception, NTSTATUS GenericException);

// The fast-I/O read and write of cached files; FALSE sends the caller to the IRP path.
NTKERNELAPI BOOLEAN FsRtlCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                  ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus,
                                  PDEVICE_OBJECT DeviceObject);
NTKERNELAPI BOOLEAN FsRtlCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                   ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus,
                                   PDEVICE_OBJECT DeviceObject);
