// What user-mode programs ask the machine host over the socket in the machine folder, and what
// it answers. Every request and reply is declared here once, for both sides.
//
// A message is a Header followed by Length payload bytes. Each request gets exactly one reply
// with the same Request value. All fields are little-endian; statuses are NTSTATUS values.
#pragma once
#include <cstdint>

namespace hostlink {

constexpr uint32_t kMagic = 0x4856455A;  // "ZEVH" in memory
constexpr uint16_t kVersion = 1;
// One megabyte of data and the record that describes it.
constexpr uint32_t kMaxData = 1u << 20;
constexpr uint32_t kMaxPayload = kMaxData + 256;
// Path lengths as the I/O manager accepts them.
constexpr uint32_t kMaxPathChars = 32767;
constexpr char kSocketName[] = "host.sock";
// The socket a machine's first boot serves its installer on, before the machine serves anyone
// else; a program finds it through the environment variable, which it hands on to what it starts.
constexpr char kInstallerSocketName[] = "installer.sock";
constexpr char kHostSocketVariable[] = "ZEV_HOST_SOCKET";
// Programs the host serves at once; a further one is turned away rather than let exhaust it.
constexpr uint32_t kMaxPrograms = 64;
// Handles one program may hold open at once.
constexpr uint32_t kMaxHandles = 256;
// A medium's file name in the machine's media folder, and the kind of a new blank medium.
constexpr uint32_t kMaxMediumName = 64;
constexpr uint32_t kMaxMediumKind = 32;

enum class Request : uint16_t {
  Hello = 1,          // first of every connection: -> HelloReply
  Open = 2,           // OpenRequest, path -> OpenReply
  Close = 3,          // HandleRequest -> StatusReply
  DeviceControl = 4,  // ControlRequest, input -> ControlReply, output
  Medium = 5,         // MediumRequest, name -> StatusReply, message text
  Shutdown = 6,       // (nothing) -> StatusReply

  // Files on the machine's drives: C: in the machine folder, other letters through the file
  // system mounted there. Handles of these requests are numbered apart from Open's.
  FileOpen = 20,    // FileOpenRequest, path -> FileOpenReply
  FileClose = 21,   // HandleRequest -> StatusReply
  FileRead = 22,    // FileTransferRequest -> FileTransferReply, data
  FileWrite = 23,   // FileTransferRequest, data -> FileTransferReply
  FileQuery = 24,   // FileInfoRequest -> FileInfoReply, record of the class
  FileSet = 25,     // FileInfoRequest, record of the class -> StatusReply
  FileVolume = 26,  // FileInfoRequest -> FileInfoReply, record of the volume class
  FileList = 27,    // FileListRequest, mask -> FileInfoReply, directory records
  FileRename = 28,  // FileRenameRequest, new path -> StatusReply
  FileFlush = 29,   // HandleRequest -> StatusReply
  FileLock = 30,    // FileLockRequest -> StatusReply
  FileDrives = 31,  // (nothing) -> FileDrivesReply
  FileNotify = 32,  // FileNotifyRequest -> FileInfoReply, change records
  FileSetVolume = 33,  // FileInfoRequest, record of the volume class -> StatusReply

  // Named events, mutexes and semaphores the machine's programs share.
  NamedOpen = 40,    // NamedOpenRequest, name, AccessEntry[EntryCount] -> NamedOpenReply
  NamedSignal = 41,  // NamedSignalRequest -> NamedSignalReply
  NamedWait = 42,    // NamedWaitRequest, uint32_t handles[Count] -> StatusReply (a wait status)
  NamedClose = 43,   // HandleRequest -> StatusReply
  NamedThreadEnded = 44,  // NamedThreadRequest -> StatusReply

  // The machine's registry with the caller's rights.
  RegOpen = 60,         // RegOpenRequest, path -> RegOpenReply
  RegClose = 61,        // HandleRequest -> StatusReply
  RegSetValue = 62,     // RegSetValueRequest, name, data -> StatusReply
  RegQueryValue = 63,   // RegValueRequest, name -> RegValueReply, data
  RegEnumKey = 64,      // RegEnumRequest -> RegValueReply (no type), name
  RegEnumValue = 65,    // RegEnumRequest -> RegValueReply, name, data
  RegDeleteKey = 66,    // RegOpenRequest (Create 0), path -> StatusReply
  RegDeleteValue = 67,  // RegValueRequest, name -> StatusReply

  // Windows other programs find and send WM_COPYDATA to.
  WindowAdd = 80,       // WindowRecordRequest, class, title -> StatusReply
  WindowRemove = 81,    // WindowRequest -> StatusReply
  WindowFind = 82,      // WindowRecordRequest (Window 0), class, title -> WindowFindReply
  WindowCopyData = 83,  // CopyDataRequest, data -> CopyDataReply
  WindowReceive = 84,   // (nothing) -> CopyDataDelivery, data
  WindowAnswer = 85,    // CopyDataAnswer -> StatusReply

  // The machine's clipboard: open to one connection at a time, its data kept by the host.
  ClipboardOpen = 100,      // (nothing) -> StatusReply
  ClipboardClose = 101,     // (nothing) -> StatusReply
  ClipboardEmpty = 102,     // (nothing) -> StatusReply
  ClipboardSet = 103,       // ClipboardFormatRequest, data -> StatusReply
  ClipboardGet = 104,       // ClipboardFormatRequest -> StatusReply, data
  ClipboardHas = 105,       // ClipboardFormatRequest -> StatusReply (STATUS_NOT_FOUND when absent)
  ClipboardRegister = 106,  // name -> ClipboardFormatReply
  // Integer messages to another program's windows, who owns a window, and broadcasts to the
  // desktop's windows; the operator's power and session commands.
  WindowMessage = 86,    // WindowMessageRequest -> CopyDataReply
  WindowQuery = 87,      // WindowRequest -> WindowFindReply
  WindowBroadcast = 88,  // WindowBroadcastRequest -> WindowBroadcastReply
  Operator = 89,         // OperatorRequest -> StatusReply, message text
  // The desktop every program sees: the top-level windows' order, places and the foreground.
  WindowPlace = 90,       // WindowPlaceRequest -> StatusReply
  WindowFromPoint = 91,   // WindowPointRequest -> WindowFindReply
  WindowForeground = 92,  // WindowRequest (0: only ask) -> WindowFindReply, the foreground after it
  // The desktop's notification area: icons programs keep there for their windows.
  NotifyIconSet = 93,   // NotifyIconRequest, tip, picture -> StatusReply
  NotifyIconList = 94,  // (nothing) -> NotifyIconListReply, then per icon NotifyIconEntry, tip, picture
  // The machine as a whole: its log, its power.
  DebugOutput = 110,     // text (at most kMaxDebugOutput bytes) -> StatusReply
  PowerQuery = 111,      // (nothing) -> PowerStatusReply, process ids (uint32_t[AwakeCount])
  PowerSet = 112,        // PowerSetRequest -> StatusReply (the operator's)
  ExecutionState = 113,  // ExecutionStateRequest -> StatusReply
};

#pragma pack(push, 1)

struct Header {
  uint32_t Magic;
  uint16_t Version;
  uint16_t Request;
  uint32_t Length;  // payload bytes that follow
};
static_assert(sizeof(Header) == 12);

// Who the host takes the program for: what the host system says of the connecting process.
struct HelloReply {
  uint32_t Status;
  uint32_t ProcessId;
  uint32_t SessionId;
  uint8_t Administrator;
  uint8_t Reserved[3];
  char UserName[32];
};
static_assert(sizeof(HelloReply) == 48);

// Opens a file object on a device; PathChars UTF-16 units of an NT path ("\??\BQDIAGV") follow.
struct OpenRequest {
  uint32_t DesiredAccess;
  uint32_t ShareAccess;
  uint32_t Disposition;
  uint32_t Options;
  uint32_t PathChars;
};
static_assert(sizeof(OpenRequest) == 20);

struct OpenReply {
  uint32_t Status;
  uint32_t Handle;  // the connection's own number for the file object; 0 on failure
};
static_assert(sizeof(OpenReply) == 8);

struct HandleRequest {
  uint32_t Handle;
};

struct StatusReply {
  uint32_t Status;
};

// A clipboard format; names of registered formats are at most kMaxFormatName bytes, and the
// clipboard holds at most kMaxClipboardFormats formats of at most kMaxData bytes each.
constexpr uint32_t kMaxFormatName = 255;
constexpr uint32_t kMaxClipboardFormats = 32;
struct ClipboardFormatRequest {
  uint32_t Format;
};
struct ClipboardFormatReply {
  uint32_t Status;
  uint32_t Format;
};
static_assert(sizeof(ClipboardFormatReply) == 8);

// A control request on an open handle; InputLength bytes of input follow. Only requests whose
// buffers travel whole (buffered and direct methods) cross processes.
struct ControlRequest {
  uint32_t Handle;
  uint32_t Code;
  uint32_t InputLength;
  uint32_t OutputLength;
};
static_assert(sizeof(ControlRequest) == 16);
// The control whose input is a handle of the caller's (a file of the device whose volumes go):
// the program sends the connection's number of that handle, 32 bits, and the host hands the
// file system a kernel handle of the same file object.
constexpr uint32_t kInvalidateVolumesCode = 0x90054;
using ControlHandleInput = uint32_t;

// Returned bytes of output follow.
struct ControlReply {
  uint32_t Status;
  uint32_t Returned;
};
static_assert(sizeof(ControlReply) == 8);

// The operator's hand on a drive. NameLength bytes follow, then KindLength bytes: for Insert the
// medium's file name in the machine's media folder ("F.img") and, when a new blank medium is to
// be made where none exists, its kind ("DVD+RW", "DDS-3", "64MB"); nothing otherwise. An insert
// into a drive that holds a medium takes that one out first. AdoptClosed and AdoptOpen insert
// an image another tool made (the name) as a disc of a kind (the kind), finalised or appendable;
// SaveImage writes the disc in the drive out as a plain image under the name.
enum class MediumAction : uint8_t {
  Insert = 1,
  Remove = 2,
  EjectButton = 3,
  AdoptClosed = 4,
  AdoptOpen = 5,
  SaveImage = 6,
};
struct MediumRequest {
  char Letter;
  uint8_t Action;
  uint16_t KindLength;
  uint32_t NameLength;
};
static_assert(sizeof(MediumRequest) == 8);

// ---- Named objects ----
// A program's handles to named objects are its process's, whichever of its connections made
// them; a wait blocks the connection it came on, so a program waits on a connection of its own.
constexpr uint32_t kMaxObjectNameBytes = 300;
constexpr uint32_t kMaxAccessEntries = 32;
constexpr uint32_t kMaxNamedWait = 64;
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

enum class NamedObjectKind : uint8_t { Event = 1, Mutex = 2, Semaphore = 3 };

enum NamedOpenFlags : uint8_t {
  kNamedOpenOnly = 0x01,      // fail where there is none
  kNamedManualReset = 0x02,   // events
  kNamedInitialState = 0x04,  // events: set; mutexes: owned by the caller's thread
};

// Whom an entry of an object's access list names.
enum class Trustee : uint8_t {
  Everyone = 1,
  InteractiveUsers = 2,  // every account logged on at the machine, not the system
  Administrators = 3,
  System = 4,
  Creator = 5,  // the account that made the object
};

// How the object's access is set when it is made: kDefaultSecurity gives the creator, the system
// and the administrators all access; kOpenToAll (a security descriptor without an access list)
// gives everyone all access; kAccessList gives what the entries allow.
enum SecurityForm : uint8_t { kDefaultSecurity = 0, kOpenToAll = 1, kAccessList = 2 };

struct AccessEntry {
  uint8_t Trustee;
  uint8_t Allow;  // 1 allows the access, 0 denies it
  uint16_t Reserved;
  uint32_t Mask;  // generic rights are mapped to the object's own
};
static_assert(sizeof(AccessEntry) == 8);

// Creates, or opens, the object of that name; NameLength bytes of its ANSI name follow, then
// EntryCount access entries. An object that exists is opened when the caller is allowed
// DesiredAccess and is of Kind.
struct NamedOpenRequest {
  uint8_t Kind;
  uint8_t Flags;
  uint8_t Security;
  uint8_t EntryCount;
  uint32_t DesiredAccess;
  int32_t Count, Limit;  // semaphores
  uint32_t ThreadId;     // the caller's thread, owner of a mutex made owned
  uint32_t NameLength;
};
static_assert(sizeof(NamedOpenRequest) == 24);

struct NamedOpenReply {
  uint32_t Status;
  uint32_t Handle;  // 0 on failure
  uint8_t Existed;
  uint8_t Reserved[3];
  uint32_t Granted;  // the handle's access rights
};
static_assert(sizeof(NamedOpenReply) == 16);
// An event's reply carries the descriptor of its shared state (hostlink/shared_event.h) when
// the handle may wait for it or set it.

// EventSet: the program set the event in its shared state while the host held waits for it.
enum class NamedAction : uint8_t {
  SetEvent = 1,
  ResetEvent = 2,
  ReleaseMutex = 3,
  ReleaseSemaphore = 4,
  EventSet = 5
};

struct NamedSignalRequest {
  uint32_t Handle;
  uint8_t Action;
  uint8_t Reserved[3];
  int32_t Count;  // ReleaseSemaphore
  uint32_t ThreadId;
};
static_assert(sizeof(NamedSignalRequest) == 16);

struct NamedSignalReply {
  uint32_t Status;
  int32_t Previous;  // ReleaseSemaphore: the count before
};
static_assert(sizeof(NamedSignalReply) == 8);

// Waits until one (All: every one) of Count handles can be taken; the reply's status is
// STATUS_WAIT_0 + i, STATUS_ABANDONED_WAIT_0 + i, STATUS_TIMEOUT or an error. A wait that only
// watches takes nothing: it tells which one could be taken (STATUS_WAIT_0 + i, abandoned or
// not), so that a program waiting for its own objects too can give the wait up at no cost.
struct NamedWaitRequest {
  uint32_t ThreadId;
  uint32_t TimeoutMs;  // kWaitForever for none
  uint8_t All;
  uint8_t WatchOnly;
  uint8_t Reserved[2];
  uint32_t Count;
};
static_assert(sizeof(NamedWaitRequest) == 16);

// A thread of the program has ended: the mutexes it owns are abandoned.
struct NamedThreadRequest {
  uint32_t ThreadId;
};
static_assert(sizeof(NamedThreadRequest) == 4);

// ---- Registry ----
// A key is a handle of the program's process, or one of the predefined roots below (the low
// 32 bits of their Win32 values). Names and paths are ANSI text; value data is the registry's
// own (strings in UTF-16).
constexpr uint32_t kKeyClassesRoot = 0x80000000;
constexpr uint32_t kKeyCurrentUser = 0x80000001;
constexpr uint32_t kKeyLocalMachine = 0x80000002;
constexpr uint32_t kKeyUsers = 0x80000003;
constexpr uint32_t kMaxKeyPathBytes = 4096;
constexpr uint32_t kMaxValueNameBytes = 16383;

// Opens, or creates with the keys above it, the key at Path below Key ("" for Key itself).
struct RegOpenRequest {
  uint32_t Key;
  uint32_t DesiredAccess;
  uint8_t Create;
  uint8_t Volatile;
  uint16_t Reserved;
  uint32_t PathLength;
};
static_assert(sizeof(RegOpenRequest) == 16);

struct RegOpenReply {
  uint32_t Status;
  uint32_t Handle;
  uint32_t Disposition;  // REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY
};
static_assert(sizeof(RegOpenReply) == 12);

struct RegSetValueRequest {
  uint32_t Key;
  uint32_t Type;
  uint32_t NameLength;
  uint32_t DataLength;
};
static_assert(sizeof(RegSetValueRequest) == 16);

struct RegValueRequest {
  uint32_t Key;
  uint32_t NameLength;
};
static_assert(sizeof(RegValueRequest) == 8);

struct RegEnumRequest {
  uint32_t Key;
  uint32_t Index;
};
static_assert(sizeof(RegEnumRequest) == 8);

// NameLength bytes of name follow, then DataLength bytes of data.
struct RegValueReply {
  uint32_t Status;
  uint32_t Type;
  uint32_t NameLength;
  uint32_t DataLength;
};
static_assert(sizeof(RegValueReply) == 16);

// ---- Windows of other programs ----
// A program tells the host of each window it makes, so that other programs find it by class and
// title and send it WM_COPYDATA. The receiving program takes what is sent to it with a request
// that waits on a connection of its own, has its window handle it, and answers with the result;
// the sender waits for that answer. The receiver learns who sent it as the host system says.
constexpr uint32_t kMaxWindowText = 256;

struct WindowRecordRequest {
  uint64_t Window;
  uint32_t ThreadId;
  uint32_t ClassLength;
  uint32_t TitleLength;  // kMaxWindowText + 1 for any title (WindowFind)
};
static_assert(sizeof(WindowRecordRequest) == 20);

struct WindowRequest {
  uint64_t Window;
};
static_assert(sizeof(WindowRequest) == 8);

struct WindowFindReply {
  uint32_t Status;
  uint32_t ProcessId;
  uint64_t Window;
  uint32_t ThreadId;
};
static_assert(sizeof(WindowFindReply) == 20);

struct CopyDataRequest {
  uint64_t Window;
  uint64_t WParam;
  uint64_t Data;  // the block's dwData
  uint32_t Length;
};
static_assert(sizeof(CopyDataRequest) == 28);

struct CopyDataReply {
  uint32_t Status;
  int64_t Result;
};
static_assert(sizeof(CopyDataReply) == 12);

// What a program's windows are handed: WM_COPYDATA with its block (Data the block's dwData),
// or another message. Another message's Length bytes, when it has any, are the record its
// lParam points at in the receiver (a device broadcast's); without them lParam is LParam.
struct CopyDataDelivery {
  uint32_t Status;
  uint32_t Token;  // names the delivery in the answer
  uint64_t Window;
  uint64_t WParam;
  uint64_t Data;
  uint32_t SenderProcessId;  // 0: the host itself
  char SenderUserName[32];
  uint32_t Length;
  uint32_t Message;
  uint32_t Flags;  // kDeliveryPosted: nobody waits for the answer
  uint64_t LParam;
};
static_assert(sizeof(CopyDataDelivery) == 88);
constexpr uint32_t kDeliveryPosted = 1;

struct CopyDataAnswer {
  uint32_t Token;
  int64_t Result;
};
static_assert(sizeof(CopyDataAnswer) == 12);

// A message from one program to another's window carries integers only: the receiver never
// follows an address another program sent. Messages of programs' own (WM_USER and up) are
// theirs to define; of the system's messages only those that carry no address cross.
constexpr uint32_t kFirstProgramMessage = 0x0400;  // WM_USER
inline bool CrossesAsIntegers(uint32_t Message) {
  constexpr uint32_t kIntegerSystemMessages[] = {
      0x0000,  // WM_NULL
      0x0010,  // WM_CLOSE
      0x0011,  // WM_QUERYENDSESSION
      0x0016,  // WM_ENDSESSION
      0x0218,  // WM_POWERBROADCAST
      0x02B1,  // WM_WTSSESSION_CHANGE
  };
  if (Message >= kFirstProgramMessage) return true;
  for (uint32_t m : kIntegerSystemMessages)
    if (m == Message) return true;
  return false;
}

struct WindowMessageRequest {
  uint64_t Window;
  uint32_t Message;
  uint32_t Flags;  // kDeliveryPosted
  uint64_t WParam;
  uint64_t LParam;
};
static_assert(sizeof(WindowMessageRequest) == 32);

// Where a program's top-level window now is on the desktop, and how its place in the order
// changed: in front of its band (the top-most windows, or the others), behind every window of
// its band, right behind After (a window of the same band; else in front of the band), or kept.
enum class DesktopPlace : uint8_t { Keep = 0, Front = 1, Back = 2, After = 3 };
constexpr uint8_t kPlaceVisible = 0x01;
constexpr uint8_t kPlaceTopMost = 0x02;
struct WindowPlaceRequest {
  uint64_t Window;
  uint64_t After;
  int32_t Left, Top, Right, Bottom;  // on the screen
  uint8_t Where;                     // DesktopPlace
  uint8_t Flags;                     // kPlaceVisible, kPlaceTopMost
  uint16_t Reserved;
};
static_assert(sizeof(WindowPlaceRequest) == 36);

struct WindowPointRequest {
  int32_t X, Y;
};
static_assert(sizeof(WindowPointRequest) == 8);

// An icon of the notification area: a program's window and its id for it, the message a click
// posts to the window (wParam the id, lParam the mouse message), a tip and a square picture of
// 32-bit pixels (0xAARRGGBB). Add, change (only the parts Flags names) or delete.
enum class NotifyIconAction : uint32_t { Add = 0, Modify = 1, Delete = 2 };
constexpr uint32_t kNotifyIconMessage = 0x01;
constexpr uint32_t kNotifyIconPicture = 0x02;
constexpr uint32_t kNotifyIconTip = 0x04;
constexpr uint32_t kMaxNotifyIconTip = 127;
constexpr uint32_t kMaxNotifyIconSide = 32;
constexpr uint32_t kMaxNotifyIconsPerProgram = 32;
struct NotifyIconRequest {
  uint64_t Window;
  uint32_t Id;
  uint32_t Action;  // NotifyIconAction
  uint32_t Flags;
  uint32_t CallbackMessage;
  uint32_t TipLength;    // bytes of the tip that follow
  uint32_t PictureSide;  // the picture's width and height; its pixels follow the tip
};
static_assert(sizeof(NotifyIconRequest) == 32);

struct NotifyIconListReply {
  uint32_t Status;
  uint32_t Count;
};
static_assert(sizeof(NotifyIconListReply) == 8);

struct NotifyIconEntry {
  uint64_t Window;
  uint32_t Id;
  uint32_t ProcessId;
  uint32_t CallbackMessage;
  uint32_t TipLength;
  uint32_t PictureSide;
  uint32_t Reserved;
};
static_assert(sizeof(NotifyIconEntry) == 32);

// The system's broadcasts the host raises, as numbered on the wire; the program side names them.
constexpr uint32_t kMessageCopyData = 0x004A;
constexpr uint32_t kMessageQueryEndSession = 0x0011;
constexpr uint32_t kMessageEndSession = 0x0016;
constexpr uint32_t kMessagePowerBroadcast = 0x0218;
constexpr uint32_t kMessageDeviceChange = 0x0219;
constexpr uint32_t kMessageSessionChange = 0x02B1;
// A volume's arrival or removal: the record a device broadcast's lParam points at.
struct DeviceVolumeRecord {
  uint32_t Size;  // sizeof the record
  uint32_t DeviceType;  // 2, a volume
  uint32_t Reserved;
  uint32_t UnitMask;  // bit 0 for A:
  uint16_t Flags;     // 1: the medium changed, not the drive
  uint16_t Padding;
};
static_assert(sizeof(DeviceVolumeRecord) == 20);

// A broadcast to the top-level windows of every program but the sender's, one after the other;
// with kBroadcastQuery an answer of kBroadcastQueryDeny stops it and it is denied.
constexpr uint32_t kBroadcastQuery = 1;
// With kBroadcastPost it is posted to each window: nobody waits for an answer.
constexpr uint32_t kBroadcastPost = 2;
constexpr int64_t kBroadcastQueryDeny = 0x424D5144;
struct WindowBroadcastRequest {
  uint32_t Message;
  uint32_t Flags;
  uint64_t WParam;
  uint64_t LParam;
};
static_assert(sizeof(WindowBroadcastRequest) == 24);

struct WindowBroadcastReply {
  uint32_t Status;
  uint32_t Reached;  // windows that answered
  uint32_t Denied;   // 1 when a window denied the query
};
static_assert(sizeof(WindowBroadcastReply) == 12);

// The operator's commands on the machine's power and session.
enum class OperatorAction : uint8_t {
  Power = 1,    // query, then end the session and stop
  Suspend = 2,  // query, then suspend
  Resume = 3,
  Logoff = 4,   // query end of session, then end it
  Lock = 5,     // the session is locked
  Unlock = 6,
};
struct OperatorRequest {
  uint8_t Action;
};
static_assert(sizeof(OperatorRequest) == 1);

// ---- Files on the machine's drives ----

// Opens a file or directory; PathChars UTF-16 units of an NT path ("\??\C:\dir\name") follow.
// Attributes are those of a file the open creates.
struct FileOpenRequest {
  uint32_t DesiredAccess;
  uint32_t ShareAccess;
  uint32_t Disposition;
  uint32_t Options;
  uint32_t Attributes;
  uint32_t PathChars;
};
static_assert(sizeof(FileOpenRequest) == 24);

struct FileOpenReply {
  uint32_t Status;
  uint32_t Handle;       // 0 on failure
  uint32_t Information;  // FILE_CREATED, FILE_OPENED ...
};
static_assert(sizeof(FileOpenReply) == 12);

// A read or write of at most kMaxData bytes at Offset; larger transfers are several requests.
struct FileTransferRequest {
  uint32_t Handle;
  uint32_t Length;
  uint64_t Offset;
};
static_assert(sizeof(FileTransferRequest) == 16);

struct FileTransferReply {
  uint32_t Status;
  uint32_t Transferred;  // bytes read (that follow) or written
};
static_assert(sizeof(FileTransferReply) == 8);

// A file or volume information class and the length of its record: the room for the answer of
// a query, the bytes that follow for a set. Only classes whose records hold no addresses cross.
struct FileInfoRequest {
  uint32_t Handle;
  uint32_t Class;
  uint32_t Length;
};
static_assert(sizeof(FileInfoRequest) == 12);

struct FileInfoReply {
  uint32_t Status;
  uint32_t Returned;  // bytes that follow
};
static_assert(sizeof(FileInfoReply) == 8);

// The next entries of a directory handle matching a mask of MaskChars UTF-16 units (taken on
// the first request or with Restart).
constexpr uint8_t kListRestart = 0x01;
constexpr uint8_t kListSingleEntry = 0x02;
struct FileListRequest {
  uint32_t Handle;
  uint32_t Class;
  uint32_t Length;
  uint8_t Flags;
  uint8_t Reserved;
  uint16_t MaskChars;
};
static_assert(sizeof(FileListRequest) == 16);

// Gives the open file a new NT path (PathChars UTF-16 units follow) on the same volume.
struct FileRenameRequest {
  uint32_t Handle;
  uint8_t ReplaceIfExists;
  uint8_t Reserved[3];
  uint32_t PathChars;
};
static_assert(sizeof(FileRenameRequest) == 12);

enum class FileLockAction : uint8_t { Lock = 1, Unlock = 2 };
constexpr uint8_t kLockFailImmediately = 0x01;
constexpr uint8_t kLockExclusive = 0x02;
struct FileLockRequest {
  uint32_t Handle;
  uint8_t Action;
  uint8_t Flags;
  uint16_t Reserved;
  uint32_t Key;
  uint64_t Offset;
  uint64_t Length;
};
static_assert(sizeof(FileLockRequest) == 28);

// Waits for a change in an open directory; the reply holds the change records (at most Length
// bytes). The program's other requests wait behind it on its one connection.
struct FileNotifyRequest {
  uint32_t Handle;
  uint32_t Filter;  // FILE_NOTIFY_CHANGE_* bits
  uint32_t Length;
  uint8_t WatchTree;
  uint8_t Flags;  // kNotifyStartOnly
  uint8_t Reserved[2];
};
static_assert(sizeof(FileNotifyRequest) == 16);
// Starts the watch and answers at once (STATUS_CANCELLED for the wait given up): changes from
// then on are kept for the next wait, however late it comes.
constexpr uint8_t kNotifyStartOnly = 0x01;

// The machine's drive letters and what stands behind each.
constexpr uint32_t kDriveLetters = 26;
enum class DriveKind : uint8_t { None = 0, Fixed = 1, Removable = 2, CdRom = 3 };
struct FileDrivesReply {
  uint32_t Status;
  uint8_t Kinds[kDriveLetters];  // DriveKind of A: to Z:
  uint16_t Reserved;
};
static_assert(sizeof(FileDrivesReply) == 32);

#pragma pack(pop)

// ---- The machine as a whole ----
// A program's debugger output goes to the machine's log as one line; longer text is cut.
constexpr uint32_t kMaxDebugOutput = 4096;

// The machine's power source and battery. BatteryPercent 255 and BatteryMinutes 0xFFFFFFFF stand
// for "unknown", as the system answers them for a machine on mains without a battery.
constexpr uint8_t kPowerUnknownPercent = 255;
constexpr uint32_t kPowerUnknownMinutes = 0xFFFFFFFF;
struct PowerSetRequest {
  uint8_t OnMains;  // 1 mains, 0 battery
  uint8_t BatteryPercent;
  uint16_t Reserved;
  uint32_t BatteryMinutes;  // the charge left, in minutes
};
static_assert(sizeof(PowerSetRequest) == 8);

// The state, and the programs that keep the machine awake (their count; their ids follow).
struct PowerStatusReply {
  uint32_t Status;
  PowerSetRequest Power;
  uint32_t AwakeCount;
};
static_assert(sizeof(PowerStatusReply) == 16);

// What the program as a whole asks of the machine's sleep: the continuous execution-state flags
// of its threads taken together (0 when none asks for anything).
struct ExecutionStateRequest {
  uint32_t Flags;
};

}  // namespace hostlink
