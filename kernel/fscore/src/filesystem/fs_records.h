// The in-memory records of the file-system request half: the global record, the volume,
// file and handle control blocks, the request context and the volume device that carries the
// posting queue. Every record starts with its node type code and byte size.
#pragma once
#include <fscore/drive_table.h>
#include <fscore/fs_bridge.h>
#include <ntddk.h>
#include <nt/cc.h>
#include <nt/fsrtl.h>
#include <nt/generic_table.h>
#include <nt/lookaside.h>
#include <nt/workqueue.h>

#ifndef NT_ERROR
#define NT_ERROR(s) ((ULONG)(s) >> 30 == 3)
#endif

// The device part of the volume information, which the kernel stand-in does not declare.
struct FILE_FS_DEVICE_INFORMATION {
  DEVICE_TYPE DeviceType;
  ULONG Characteristics;
};
static_assert(sizeof(FILE_FS_DEVICE_INFORMATION) == 8);

typedef CSHORT NODE_TYPE_CODE;

constexpr NODE_TYPE_CODE NODE_GLOBAL_DATA = 0x701;
constexpr NODE_TYPE_CODE NODE_VCB = 0x702;
constexpr NODE_TYPE_CODE NODE_INDEX_FCB_OLD = 0x703;  // accepted as an index Fcb
constexpr NODE_TYPE_CODE NODE_INDEX_FCB = 0x704;
constexpr NODE_TYPE_CODE NODE_DATA_FCB = 0x705;
constexpr NODE_TYPE_CODE NODE_FCB_NONPAGED = 0x706;
constexpr NODE_TYPE_CODE NODE_CCB = 0x707;
constexpr NODE_TYPE_CODE NODE_IRP_CONTEXT = 0x708;
constexpr NODE_TYPE_CODE NODE_IRP_CONTEXT_LITE = 0x709;

constexpr ULONG TAG_IRP_CONTEXT = TAG4('F', 's', 'i', 'c');
constexpr ULONG TAG_IRP_CONTEXT_LITE = TAG4('F', 's', 'i', 'l');
constexpr ULONG TAG_INDEX_FCB = TAG4('F', 's', 'f', 'i');
constexpr ULONG TAG_DATA_FCB = TAG4('F', 's', 'f', 'd');
constexpr ULONG TAG_FCB_NONPAGED = TAG4('F', 's', 'f', 'n');
constexpr ULONG TAG_CCB = TAG4('F', 's', 'c', 'c');
constexpr ULONG TAG_FCB_TABLE = TAG4('F', 's', 'f', 't');
constexpr ULONG TAG_FULL_NAME = TAG4('F', 's', 'b', 'n');
constexpr ULONG TAG_NAME_BUFFER = TAG4('F', 's', 'F', 'n');
constexpr ULONG TAG_SEARCH_EXPRESSION = TAG4('F', 's', 'e', 'e');
constexpr ULONG TAG_FIND_RECORD = TAG4('F', 's', 'n', 'd');
constexpr ULONG TAG_IO_CONTEXT = TAG4('F', 's', 'i', 'o');
// The spare VPB becomes a device's VPB, which the I/O manager frees under its own VPB tag.
constexpr ULONG TAG_SPARE_VPB = TAG4('V', 'p', 'b', ' ');
constexpr ULONG TAG_FILE_LOCK = TAG4('F', 'l', 'c', 'k');
constexpr ULONG TAG_PAGING_RESOURCE = TAG4('F', 'r', 'd', 'c');
constexpr ULONG TAG_FOREIGN = TAG4('F', 's', 'f', 'h');

// Bug check of the request half: an exception it does not expect, a node it does not know.
constexpr ULONG FILE_SYSTEM_BUGCHECK = 0x22;

struct Vcb;
struct Fcb;
struct Ccb;

// IrpContext flags.
constexpr ULONG IRP_CONTEXT_ON_STACK = 0x0001;
constexpr ULONG IRP_CONTEXT_MORE_PROCESSING = 0x0002;
constexpr ULONG IRP_CONTEXT_WAIT = 0x0004;
constexpr ULONG IRP_CONTEXT_FORCE_POST = 0x0008;
constexpr ULONG IRP_CONTEXT_TOP_LEVEL = 0x0010;
constexpr ULONG IRP_CONTEXT_TOP_LEVEL_CORE = 0x0020;
constexpr ULONG IRP_CONTEXT_IN_FSP = 0x0040;
constexpr ULONG IRP_CONTEXT_IN_TEARDOWN = 0x0080;
constexpr ULONG IRP_CONTEXT_ALLOC_IO = 0x0100;
constexpr ULONG IRP_CONTEXT_DISABLE_POPUPS = 0x0200;
constexpr ULONG IRP_CONTEXT_LOCK_ANNOUNCED = 0x0400;  // a volume lock request told its listeners once
constexpr ULONG IRP_CONTEXT_FULL_NAME = 0x10000000;
constexpr ULONG IRP_CONTEXT_TRAIL_BACKSLASH = 0x20000000;
// What survives a post, and what survives a retry on the same thread (low 16 bits).
constexpr ULONG IRP_CONTEXT_KEEP_ON_POST = 0xFFFF0000u | 0xFD01;
constexpr ULONG IRP_CONTEXT_KEEP_ON_RETRY = 0xFFFF0000u | 0xFD7D;

struct IoContext;

struct IrpContext {
  NODE_TYPE_CODE NodeTypeCode;
  CSHORT NodeByteSize;
  PIRP Irp;  // a queued close keeps its Fcb here
  ::Vcb* Vcb;
  NTSTATUS ExceptionStatus;  // a queued close keeps its user reference here
  ULONG RaisedAtLineFile;
  ULONG Flags;
  PDEVICE_OBJECT RealDevice;
  union {
    IoContext* Io;
    Fcb** TeardownFcb;
  };
  IrpContext* TopLevel;
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  struct ThreadContext* ThreadContext;
  WORK_QUEUE_ITEM WorkQueueItem;
};

// Marks the thread's top-level request as one of ours.
constexpr ULONG THREAD_CONTEXT_SIGNATURE = 0x53464443;
struct ThreadContext {
  ULONG_PTR Signature;
  PIRP SavedTopLevelIrp;
  IrpContext* TopLevelIrpContext;
};

// One delayed close.
struct IrpContextLite {
  NODE_TYPE_CODE NodeTypeCode;
  CSHORT NodeByteSize;
  ::Fcb* Fcb;
  LIST_ENTRY DelayedCloseLinks;
  ULONG UserReference;
  PDEVICE_OBJECT RealDevice;
};

struct GlobalData {
  NODE_TYPE_CODE NodeTypeCode;
  CSHORT NodeByteSize;
  PDRIVER_OBJECT DriverObject;
  LIST_ENTRY VcbQueue;
  ULONG IrpContextDepth;
  ULONG IrpContextMaxDepth;
  IrpContext* IrpContextList;  // chained through their TopLevel fields
  PDEVICE_OBJECT FileSystemDeviceObject;
  LIST_ENTRY AsyncCloseQueue;
  ULONG AsyncCloseCount;
  BOOLEAN FspCloseActive;
  BOOLEAN ReduceDelayedClose;
  BOOLEAN DismountScanDue;  // a volume a purge held may go now; the close worker looks
  LONG CloseWorkersQueued;  // runs of the close worker queued and not yet ended (interlocked)
  LIST_ENTRY DelayedCloseQueue;
  ULONG DelayedCloseCount;
  ULONG MaxDelayedCloseCount;
  ULONG MinDelayedCloseCount;
  PKTHREAD DataMutexOwner;
  FAST_MUTEX DataMutex;
  ERESOURCE DataResource;
  CACHE_MANAGER_CALLBACKS CacheManagerCallbacks;
  CACHE_MANAGER_CALLBACKS CacheManagerVolumeCallbacks;
  PIO_WORKITEM CloseItem;
  NPAGED_LOOKASIDE_LIST PagingResourceList;
};

// Vcb conditions.
constexpr ULONG VCB_NOT_MOUNTED = 0;
constexpr ULONG VCB_MOUNT_IN_PROGRESS = 1;
constexpr ULONG VCB_MOUNTED = VOLUME_MOUNTED;
constexpr ULONG VCB_INVALID = 3;
constexpr ULONG VCB_DISMOUNT_IN_PROGRESS = VOLUME_DISMOUNTING;
constexpr ULONG VCB_PURGED = VOLUME_PURGED;
// Vcb states.
constexpr ULONG VCB_STATE_LOCKED = 0x10;
constexpr ULONG VCB_STATE_REMOVABLE_MEDIA = 0x20;
constexpr ULONG VCB_STATE_NOTIFY_PENDING = 0x100;
constexpr ULONG VCB_STATE_READ_ONLY = 0x200;
// References the mount's set-up holds until it is complete.
constexpr ULONG VCB_INITIAL_REFERENCES = 5;
constexpr ULONG VCB_SETUP_REFERENCES = 4;

constexpr ULONG BLOCK_SIZE = 2048;
constexpr ULONG BLOCK_SHIFT = 11;

// The key of an Fcb: the formatter's handle and the directory mark. A directory's handle is the
// formatter's two-word cursor, whose high word is kept apart so the key is whole on every width.
struct FileKey {
  ULONG_PTR Handle;
  ULONG High;
  ULONG HandleHigh;  // zero for files
};
constexpr ULONG_PTR VOLUME_STREAM_HANDLE = ~ULONG_PTR{0};
constexpr ULONG VOLUME_STREAM_HIGH = ~0u;

struct Vcb {
  NODE_TYPE_CODE NodeTypeCode;
  CSHORT NodeByteSize;
  PVPB Vpb;
  PDEVICE_OBJECT TargetDeviceObject;
  PFILE_OBJECT VolumeLockFileObject;
  LIST_ENTRY VcbLinks;
  ULONG VcbState;
  ULONG VcbCondition;
  ULONG VcbCleanup;
  ULONG VcbReference;
  ULONG VcbUserReference;
  Fcb* VolumeDasdFcb;
  Fcb* RootIndexFcb;
  ERESOURCE VcbResource;
  ERESOURCE FileResource;
  FAST_MUTEX VcbMutex;
  PKTHREAD VcbLockThread;
  FAST_MUTEX FcbTableMutex;
  PKTHREAD FcbTableLockThread;
  PNOTIFY_SYNC NotifySync;
  LIST_ENTRY DirNotifyList;
  ULONG BlockSize;
  ULONG BlockShift;
  ULONG BlockMask;
  RTL_GENERIC_TABLE FcbTable;
  DRIVE Drive;
  // The drive's formatter walk the volume was mounted from: its files' formatter handles and
  // cached data belong to that walk's mount, and to no later one.
  LONG DriveWalk;
  PVPB SpareVpb;
  PFILE_OBJECT MountStreamFile;  // referenced from the mount until its announcement
  // The drive's purges working on the volume, and whether the dismount check has let it go;
  // both under the VPB spin lock, so that a purge never takes up a volume being deleted and
  // a volume held by a purge is never deleted.
  ULONG PurgeHolds;
  BOOLEAN Ending;
};

// The extension of a volume device: the posting queue, then the Vcb.
struct VolumeDeviceObject {
  PDEVICE_OBJECT DeviceObject;
  ULONG PostedRequestCount;
  ULONG OverflowQueueCount;
  LIST_ENTRY OverflowQueue;
  KSPIN_LOCK OverflowQueueSpinLock;
  ::Vcb Vcb;
};
// More than this many posted requests of one volume wait in its overflow queue.
constexpr ULONG MAX_POSTED_PER_VOLUME = 3;

// Fcb states.
constexpr ULONG FCB_STATE_INITIALIZED = 0x1;
constexpr ULONG FCB_STATE_IN_FCB_TABLE = 0x2;
constexpr ULONG FCB_STATE_REMOVED = 0x20;
constexpr ULONG FCB_STATE_TEMPORARY = 0x40;
constexpr ULONG FCB_STATE_DELETE_PENDING = 0x80;

constexpr ULONG FCB_ATTRIBUTE_BITS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                     FILE_ATTRIBUTE_ARCHIVE;

struct FcbNonpaged {
  NODE_TYPE_CODE NodeTypeCode;
  CSHORT NodeByteSize;
  SECTION_OBJECT_POINTERS SegmentObject;
  ERESOURCE FcbResource;
  FAST_MUTEX FcbMutex;
  FAST_MUTEX AdvancedFcbHeaderMutex;
};

// An index Fcb's child linked without references (the parent is not a directory).
struct FcbLink {
  LIST_ENTRY Links;
  Fcb* Child;
};

struct Fcb {
  FSRTL_ADVANCED_FCB_HEADER Header;
  ::Vcb* Vcb;
  Fcb* ParentFcb;
  LIST_ENTRY FcbLinks;
  LIST_ENTRY IndirectChildren;
  FcbLink* IndirectLink;  // this Fcb's record on its parent's indirect list
  FileKey Key;
  ULONG FcbCleanup;
  ULONG FcbReference;
  ULONG FcbState;
  ULONG FileAttributes;
  PKTHREAD FcbMutexOwner;
  ULONG FcbMutexRecursion;
  FcbNonpaged* Nonpaged;
  SHARE_ACCESS ShareAccess;
  UNICODE_STRING FullName;
  USHORT FinalNameOffset;
  ULONG FcbUserReference;
  ULONG HandleCount;
  ULONG_PTR FindHandle;
  LONGLONG CreationTime;
  LONGLONG LastAccessTime;
  LONGLONG LastWriteTime;
  LONG RawCreationTime;
  LONG RawModificationTime;
  LONG RawModificationTime2;
  // Index Fcb.
  PFILE_OBJECT InternalStream;
  LIST_ENTRY ChildList;
  // Data Fcb.
  OPLOCK Oplock;
  PFILE_LOCK FileLock;
};

inline BOOLEAN IsIndexFcb(const Fcb* F) {
  return F->Header.NodeTypeCode == NODE_INDEX_FCB || F->Header.NodeTypeCode == NODE_INDEX_FCB_OLD;
}
inline BOOLEAN IsFileKey(const FileKey& K) { return K.High != FCB_KEY_DIRECTORY; }

// Ccb flags.
constexpr ULONG CCB_FLAG_IGNORE_CASE = 0x4;
constexpr ULONG CCB_FLAG_DISMOUNTED = 0x10;
constexpr ULONG CCB_FLAG_DELETE_ON_CLOSE = 0x20;
constexpr ULONG CCB_FLAG_WRITE_THROUGH = 0x40;  // opened for write-through: its close reaches the disc
// Enumeration flags of a directory handle.
constexpr ULONG CCB_FLAG_ENUM_WILDCARDS = 0x10000;
constexpr ULONG CCB_FLAG_ENUM_MATCH_ALL = 0x40000;
constexpr ULONG CCB_FLAG_ENUM_RETURN_NEXT = 0x100000;
constexpr ULONG CCB_FLAG_ENUM_INITIALIZED = 0x200000;
// Where a directory handle's enumeration stands among the dot entries.
constexpr ULONG DOT_STATE_BEFORE_DOT = 1;
constexpr ULONG DOT_STATE_BEFORE_DOTDOT = 2;
constexpr ULONG DOT_STATE_DONE = 3;

struct Ccb {
  NODE_TYPE_CODE NodeTypeCode;
  CSHORT NodeByteSize;
  ULONG Flags;
  ::Fcb* Fcb;
  ULONG Position;    // the formatter's enumeration position word
  ULONG FindCursor;  // the formatter's find handle word
  ULONG DotState;
  UNICODE_STRING SearchExpression;
  UNICODE_STRING VersionExpression;  // within SearchExpression's buffer, after its ";"
  // Held for a whole directory query: guards Position, FindCursor, DotState and the two
  // expressions, which one query reads while another on the same handle could restart them.
  FAST_MUTEX EnumerationMutex;
  PWSTR OwnedName;  // the file object's full name when the create built it
};

// Kinds of opens, in the low bits of FsContext2.
enum TYPE_OF_OPEN : ULONG {
  UnopenedFileObject = 0,
  StreamFileOpen = 1,
  UserVolumeOpen = 2,
  UserDirectoryOpen = 3,
  UserFileOpen = 4,
};
constexpr ULONG_PTR TYPE_OF_OPEN_MASK = 0x7;

// Longest name of one component, and of a short name, in characters.
constexpr ULONG LONG_NAME_CHARS = 255;
constexpr ULONG SHORT_NAME_CHARS = 15;

// What the bridge answered of a file or directory, carried into the Fcb initialisers.
struct FindRecord {
  ULONG Attributes;
  LONG CreationTime;      // local Unix seconds
  LONG ModificationTime;  // local Unix seconds
  ULONG Reserved;
  ULONG_PTR Handle;
  ULONG KeyHigh;
  ULONG HandleHigh;  // a directory cursor's high word
  ULONGLONG Size;
  PUNICODE_STRING LongName;
  PUNICODE_STRING ShortName;
};

// A non-cached transfer.
struct IoContext {
  KEVENT SyncEvent;
  BOOLEAN AllocatedContext;
  PERESOURCE Resource;
  ERESOURCE_THREAD ResourceThreadId;
  ULONG RequestedByteCount;
};

// Doubly linked lists of the request half.
inline VOID ListInit(PLIST_ENTRY Head) { Head->Flink = Head->Blink = Head; }
inline BOOLEAN ListIsEmpty(const LIST_ENTRY* Head) { return Head->Flink == Head; }
inline VOID ListInsertTail(PLIST_ENTRY Head, PLIST_ENTRY Entry) {
  Entry->Flink = Head;
  Entry->Blink = Head->Blink;
  Head->Blink->Flink = Entry;
  Head->Blink = Entry;
}
inline VOID ListRemove(PLIST_ENTRY Entry) {
  Entry->Blink->Flink = Entry->Flink;
  Entry->Flink->Blink = Entry->Blink;
  Entry->Flink = Entry->Blink = Entry;
}
inline PLIST_ENTRY ListRemoveHead(PLIST_ENTRY Head) {
  if (ListIsEmpty(Head)) return nullptr;
  PLIST_ENTRY e = Head->Flink;
  ListRemove(e);
  return e;
}
#define FS_CONTAINING(Address, Type, Field) \
  reinterpret_cast<Type*>(reinterpret_cast<char*>(Address) - offsetof(Type, Field))
