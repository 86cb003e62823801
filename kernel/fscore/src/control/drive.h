// The core's object for one attached drive letter, and the internal operations on it that the
// parts of the core share.
#pragma once
#include <fscore/drive_table.h>
#include <fscore/status.h>
#include <zevrtl.h>

#include "control/core_data.h"

struct Drive;
struct MediaMonitor;

// The four media events a drive's media monitor reports.
struct DriveMediaEvents {
  VOID (*MediaArrived)(Drive*);
  VOID (*MediaReady)(Drive*);
  VOID (*MediaGone)(Drive*);
  VOID (*MediaCheck)(Drive*);
};

// Shared users never wait; one exclusive holder at a time, ordered by the semaphore, waits for
// the shared users inside to leave.
struct DriveLock {
  ULONG SharedCount;
  UCHAR Exclusive;
  SystemContext* WaitingHolder;
  // The exclusive holder's thread. Its own slot calls go straight through: a dismount's purge
  // releases the system lock and reaches the slots through bridges that each open a context of
  // their own, so only the thread tells the holder apart from everyone else.
  PKTHREAD HolderThread;
  Semaphore* Order;
};

constexpr ULONG MAX_FORMATTERS = 15;
// The longest unflushed data waits for the automatic flush while writing goes on, unless the
// configuration ("AutoFlushMaxAgeMsecs") says otherwise, and the shortest it may be set to.
constexpr ULONG DEFAULT_FLUSH_MAX_AGE_MS = 5000;
constexpr ULONG MIN_FLUSH_MAX_AGE_MS = 100;

struct Drive {
  const DriveMediaEvents* MediaEvents;
  DriveOperationTable Table;  // its address is the drive handle
  ULONG TraceWindow;
  ULONG Letter;  // upper-case ASCII; 0 while the drive is going away
  ULONG MountOnArrival;
  ULONGLONG LastStatus1;
  ULONG LastStatus2;
  ULONG LastStatus3;
  ULONG LastMediaInstance;
  MediaMonitor* Monitor;
  UCHAR VolumeLinked;
  ULONG PendingAutoMount;
  UCHAR AutoMountDue;
  LONG AutoMountDisableCount;
  UCHAR EnabledByCore;
  UCHAR QuietMount;
  UCHAR EjectNeeded;
  UCHAR WalkDone;
  Drive* Next;
  PVOID VolumeParameterBlock;
  PVOID LinkedVolume;
  ULONG_PTR FormatterSlotData[MAX_FORMATTERS + 1];  // index 0 is never given out
  DriveLock Lock;
  ULONG SuspendCount;
  LONG UserDisabled;
  ULONG AutoFlushDisableCount;
  LONG AutoRewindDisableCount;
  LONG AutoFlushInterval;   // milliseconds
  LONG AutoFlushMaxAge;     // milliseconds the oldest unflushed data waits at most
  LONG AutoRewindInterval;  // milliseconds
  LONG FlushDeadline;       // low 32 bits of GetTimer
  LONG RewindDeadline;
  LONG FlushDueBy;          // when the oldest unflushed data reaches its age; with FlushWindowOpen
  UCHAR FlushWindowOpen;
  ULONG FlushActivity;      // counts the writes that asked for a flush
  UCHAR EjectInProgress;
  UCHAR Flushed;
  UCHAR Rewound;
  UCHAR RewindWithFlush;  // no handle is open on the volume: the rewind follows each flush
  UCHAR Mounted;
  UCHAR MountQueued;
  UCHAR NotMountedNoticeArmed;
  SystemContext* ServiceThread;
  Queue* Operations;
  // What the layers hang on the drive: their own objects and tables, so pointer-sized.
  ULONG_PTR MediaHandle;
  ULONG_PTR OpticalHandle;
  ULONG_PTR BlockHandle;
  ULONG_PTR DriveHandle;
  ULONG_PTR EdmHandle;
  ULONG MediaStateWord;  // low half of the default Status1
  ULONG MediaKindWord;   // high half of the default Status1
  ULONG CoreStatus3;
  ULONG MediaInstanceCounter;
  LONG SystemIoBlockCount;
  HANDLE EjectVolumeHandle;
  UCHAR RunningOnWindows2000;
  // Walks over the formatters, each mounting the medium in the drive afresh, and losses of the
  // medium, each ending the mount it had; counted with Interlocked calls, as the request half
  // reads it without the drive lock.
  LONG FormatterWalks;
};

// The drive whose table is at this address.
inline Drive* DriveFromTable(DRIVE Table) {
  return reinterpret_cast<Drive*>(reinterpret_cast<char*>(Table) - offsetof(Drive, Table));
}

// The Status1 bits the core keeps itself: media state in the low half (MediaStateWord), media
// kind in the high half (MediaKindWord).
constexpr ULONG MEDIA_STATE_PRESENT = static_cast<ULONG>(S1_MEDIAPRESENT);
constexpr ULONG MEDIA_STATE_PHYSMOUNTED = static_cast<ULONG>(S1_PHYSMOUNTED);
constexpr ULONG MEDIA_KIND_AUTOINSERTDISABLED = static_cast<ULONG>(S1_AUTOINSERTDISABLED >> 32);

// --- Drive object, lock and handle tables (drive.cpp, drive_lock.cpp, handle_table.cpp) ---
Drive* FindDriveByLetter(ULONG Letter);
ULONG Dismount(Drive* D, ULONG Flags);
BOOLEAN EnableDrive(Drive* D);
VOID DisableDrive(Drive* D, BOOLEAN Purge);
VOID DestroyDriveLayers(Drive* D);
// Destroys every drive of the list, as the core's teardown does.
VOID DestroyAllDrives();
BOOLEAN NotifyNotMountedOnce(Drive* D);
// The default entries of the slots, as the locked wrappers fall back on them.
extern const DriveOperationTable DefaultDriveOperations;

BOOLEAN DriveLockTryShared(Drive* D);
VOID DriveLockLeaveShared(Drive* D);
VOID DriveLockExclusive(Drive* D);
VOID DriveLockRelease(Drive* D);

struct OperationHandleTable;
struct HandleCursor {
  OperationHandleTable* Table;
  ULONG Position;
  HandleCursor* Next;
};
OperationHandleTable* HandleTableCreate();
// Frees the table itself; what its entries point to is the caller's.
VOID HandleTableDestroy(OperationHandleTable* T);
ULONG HandleTableAllocate(OperationHandleTable* T, PVOID Pointer);
VOID HandleTableSet(OperationHandleTable* T, ULONG Handle, PVOID Pointer, ULONG Value);
PVOID HandleTableLookup(OperationHandleTable* T, ULONG Handle, ULONG* Value = nullptr);
VOID HandleTableFree(OperationHandleTable* T, ULONG Handle);
ULONG HandleTableFirstInUse(OperationHandleTable* T);
VOID HandleCursorBegin(HandleCursor* C, OperationHandleTable* T);
// The next in-use handle and its pointer, or 0 at the end (the walk then ends the cursor).
ULONG HandleCursorNext(HandleCursor* C, PVOID* Pointer);
VOID HandleCursorEnd(HandleCursor* C);

// --- Drive operations and the service thread (operations.cpp, service_thread.cpp) ---
// The first error of an operation wins; kept in the thread's "ERRCODE" property.
VOID ReportException(ULONG Result);
ULONG QueueDriveOperation(DRIVE Table, ULONG MediaInstance, ULONG Type, ULONG Flags,
                          const CHAR* FormatName, const WCHAR* Label, ULONG DataLength,
                          const VOID* Data);
BOOLEAN AbortOperation(ULONG Handle);
BOOLEAN FreeOperation(ULONG Handle);
VOID ServiceThreadBody(ULONG_PTR DriveAddress);
VOID WakeServiceThread(Drive* D);

// --- Status and notifications (status.cpp, notifications.cpp) ---
VOID StatusChange(Drive* D);
VOID QueryDriveStatus(Drive* D, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3);
VOID NotifyUser(Drive* D, ULONG Code);

// --- Mount walk (formatters.cpp) ---
BOOLEAN RunFormatters(Drive* D, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags,
                      ULONG DataLength, const VOID* Data);

// --- File-system bridge (fs_bridge.cpp) ---
// The file-system side lets go of the volume linked to the drive.
VOID PurgeLinkedVolume(Drive* D);
BOOLEAN DriveCanDismount(Drive* D);

// --- Start and teardown (driver_entry.cpp) ---
// The core's shutdown callback: destroys the drives, frees what start-up made and gives every
// driver-wide item its start value, so that the core can start again.
VOID CoreTeardown();

ULONG GetPCLongValue(ULONG Item);  // product configuration item (config.cpp)

// Path records (path_record.cpp): whether a path has no components, and a walk over them that
// calls Callback (component, component, Context) once per component.
BOOLEAN PathRecordIsEmpty(PathRecord* Path);
VOID PathRecordForEachComponent(PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context);

// Format names and capabilities over the registered layers (formatters.cpp).
BOOLEAN GetFormatNameByIndex(ULONG Index, CHAR* Buffer, ULONG Size);
BOOLEAN GetFormatCapsAll(ULONG Letter, const CHAR* FormatName, ULONG* Caps);
