// Drive operations as callers see them: the types a caller may queue, their flags and results,
// and the 40-byte status a caller polls.
#pragma once
#include <shared/base_types.h>

// Operation types. 0 and -1 are the service thread's own stop and wake-up messages.
enum : ULONG {
  OP_ENABLE = 1,
  OP_DISABLE = 2,
  OP_MOUNT = 3,
  OP_UNMOUNT = 4,
  OP_REWIND = 5,
  OP_RETENSION = 6,
  OP_PREPAREFORWRITES = 7,
  OP_FLUSH = 8,
  OP_USERDISABLE = 9,
  OP_USERENABLE = 10,
  OP_PARTITION = 11,
  OP_ENABLEWRITES = 12,
  OP_WRITEANCHORS = 13,
};

// The Utility operation (never queued by the core) by which a request about to use a volume on
// removable media has the drive look at its medium at once, whenever it polled last: a medium
// taken out (or swapped) since is reported before the request is answered from the old one.
constexpr ULONG UTILITY_CHECK_MEDIUM = 14;

// Operation flags, by type.
enum : ULONG {
  OPFLAG_MOUNT_FORMAT = 0x1,           // OP_MOUNT: format with the name and label given
  OPFLAG_UNMOUNT_EJECT = 0x1,          // OP_UNMOUNT
  OPFLAG_UNMOUNT_CLOSESESSION = 0x4,
  OPFLAG_UNMOUNT_FINALIZE = 0x8,
  OPFLAG_UNMOUNT_FORCED = 0x10,        // no eject checks
  OPFLAG_UNMOUNT_ANSWER = 0x20,        // the application's answer to NOTIFY_EJECTREQUEST
  OPFLAG_UNMOUNT_IGNOREBLOCK = 0x40,
  OPFLAG_UNMOUNT_FORCED_MASK = 0x90,   // either forced bit
  OPFLAG_ENABLE_QUIET = 0x4,           // OP_ENABLE: no NOTIFY_MOUNTFAILED for the first auto-mount
  OPFLAG_DISABLE_PURGE = 0x2,          // OP_DISABLE, OP_USERDISABLE
};

// Results of an operation, and the codes of ReportException.
enum : ULONG {
  RESULT_SUCCESS = 0,
  RESULT_FAILURE = 1,
  RESULT_NORESOURCES = 2,
  RESULT_MEDIAREMOVED = 3,
  RESULT_MEDIAFULL = 4,
  RESULT_READFAILURE = 5,
  RESULT_WRITEFAILURE = 6,
  RESULT_WRITEPROTECTED = 7,
  RESULT_ABORTED = 8,
  RESULT_DISABLED = 9,
  RESULT_MEDIADAMAGED = 10,
  RESULT_MEDIACHANGED = 11,
  RESULT_NAMETOOLONG = 12,
};

// States of an operation.
enum : ULONG {
  OPSTATE_QUEUED = 1,
  OPSTATE_RUNNING = 2,
  OPSTATE_FINISHED = 3,
};

// Field sizes of an operation: longer names and labels are cut to fit, terminated.
constexpr ULONG OPERATION_FORMAT_NAME_SIZE = 16;
constexpr ULONG OPERATION_LABEL_SIZE = 50;
// The largest data block an operation carries; a larger one is refused.
constexpr ULONG OPERATION_DATA_LIMIT = 0x10000;

// What the GetDriveProgress slot answers; the core reads the words at offsets 8 (maximum)
// and 16 (value), the layers define the rest.
struct DriveProgress {
  ULONG Words[8];
};
static_assert(sizeof(DriveProgress) == 32);
constexpr ULONG PROGRESS_WORD_MAXIMUM = 2;
constexpr ULONG PROGRESS_WORD_VALUE = 4;

// The status a caller polls. While the operation runs, Progress holds the drive's progress
// record; in every state Words[0] is then replaced by the elapsed seconds, Words[2] and Words[4]
// by the largest maximum and value seen.
struct OperationStatus {
  USHORT State;
  USHORT Result;   // reads RESULT_ABORTED whenever Aborted is set
  USHORT Aborted;
  USHORT Zero;
  DriveProgress Progress;
};
static_assert(sizeof(OperationStatus) == 40);
static_assert(offsetof(OperationStatus, Result) == 2);
static_assert(offsetof(OperationStatus, Aborted) == 4);
static_assert(offsetof(OperationStatus, Progress) == 8);
constexpr ULONG OPSTATUS_WORD_ELAPSED = 0;
