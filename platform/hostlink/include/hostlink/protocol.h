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
  FileOpen = 40,    // FileOpenRequest, path -> FileOpenReply
  FileClose = 41,   // HandleRequest -> StatusReply
  FileRead = 42,    // FileTransferRequest -> FileTransferReply, data
  FileWrite = 43,   // FileTransferRequest, data -> FileTransferReply
  FileQuery = 44,   // FileInfoRequest -> FileInfoReply, record of the class
  FileSet = 45,     // FileInfoRequest, record of the class -> StatusReply
  FileVolume = 46,  // FileInfoRequest -> FileInfoReply, record of the volume class
  FileList = 47,    // FileListRequest, mask -> FileInfoReply, directory records
  FileRename = 48,  // FileRenameRequest, new path -> StatusReply
  FileFlush = 49,   // HandleRequest -> StatusReply
  FileLock = 50,    // FileLockRequest -> StatusReply
  FileDrives = 51,  // (nothing) -> FileDrivesReply
  FileNotify = 52,  // FileNotifyRequest -> FileInfoReply, change records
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

// A control request on an open handle; InputLength bytes of input follow. Only requests whose
// buffers travel whole (buffered and direct methods) cross processes.
struct ControlRequest {
  uint32_t Handle;
  uint32_t Code;
  uint32_t InputLength;
  uint32_t OutputLength;
};
static_assert(sizeof(ControlRequest) == 16);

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
  uint8_t Reserved[3];
};
static_assert(sizeof(FileNotifyRequest) == 16);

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

}  // namespace hostlink
