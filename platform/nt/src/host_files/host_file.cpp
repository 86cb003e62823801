// Zw file calls on the machine's C: folder: open and create, read and write, close.
#include "host_files/host_file.h"
#include "io/io_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace nt::hostfs {

namespace {

// Keyed by device and inode, so opens of the same host file share one node whatever name led to
// them. Callers hold FilesLock. The map is never destroyed, which keeps it usable while other
// statics are torn down at exit.
std::map<std::pair<dev_t, ino_t>, FileNode*>& Nodes() {
  static auto* nodes = new std::map<std::pair<dev_t, ino_t>, FileNode*>;
  return *nodes;
}

// For sharing, execute counts as reading and append counts as writing.
constexpr ACCESS_MASK kReadShareBits = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK kWriteShareBits = FILE_WRITE_DATA | FILE_APPEND_DATA;

// Expands the generic rights into file rights and then clears the generic bits, so later tests
// need look only at specific ones. MAXIMUM_ALLOWED starts as full access; ZwCreateFile and
// OpenHostEntry cut it down to what the file permits.
ACCESS_MASK MapFileAccess(ACCESS_MASK a) {
  if (a & GENERIC_READ) a |= FILE_GENERIC_READ;
  if (a & GENERIC_WRITE) a |= FILE_GENERIC_WRITE;
  if (a & GENERIC_EXECUTE) a |= FILE_GENERIC_EXECUTE;
  if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= FILE_ALL_ACCESS;
  return a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// Share rules: a new open must allow what the existing opens do, and the existing opens must
// allow what it asks. Opens asking none of read, write or delete take no part.
NTSTATUS CheckShareAccess(const FileNode& n, ACCESS_MASK Access, ULONG Share) {
  bool read = Access & kReadShareBits, write = Access & kWriteShareBits, del = Access & DELETE;
  if (!read && !write && !del) return STATUS_SUCCESS;
  // A sharing count below OpenCount means that at least one existing open refuses that use. With
  // OpenCount 2 and SharedRead 1, a new reader is turned away. The second half tests the reverse:
  // existing readers, writers or deleters that the new open does not allow.
  if ((read && n.SharedRead < n.OpenCount) || (write && n.SharedWrite < n.OpenCount) ||
      (del && n.SharedDelete < n.OpenCount) || (n.Readers && !(Share & FILE_SHARE_READ)) ||
      (n.Writers && !(Share & FILE_SHARE_WRITE)) || (n.Deleters && !(Share & FILE_SHARE_DELETE)))
    return STATUS_SHARING_VIOLATION;
  return STATUS_SUCCESS;
}

// Adds an open with Delta +1 and takes it out with -1. Both calls must pass the same Access and
// Share or the counts drift, which is why HostFile keeps the values it was counted with.
void UpdateShareAccess(FileNode& n, ACCESS_MASK Access, ULONG Share, int Delta) {
  bool read = Access & kReadShareBits, write = Access & kWriteShareBits, del = Access & DELETE;
  if (!read && !write && !del) return;
  n.OpenCount += Delta;
  n.Readers += read ? Delta : 0;
  n.Writers += write ? Delta : 0;
  n.Deleters += del ? Delta : 0;
  n.SharedRead += (Share & FILE_SHARE_READ) ? Delta : 0;
  n.SharedWrite += (Share & FILE_SHARE_WRITE) ? Delta : 0;
  n.SharedDelete += (Share & FILE_SHARE_DELETE) ? Delta : 0;
}

void DropNodeIfUnused(FileNode* n) {
  // The node lives as long as any handle counts on it; the map entry goes first so that no lookup
  // can find a freed node.
  if (n->Handles) return;
  Nodes().erase({n->Dev, n->Ino});
  delete n;
}

// Runs when a handle is closed: what NT does at cleanup of a file object.
void CleanupHostFile(PVOID Body) {
  auto* f = static_cast<HostFile*>(Body);
  std::lock_guard<std::mutex> g(FilesLock());
  FileNode* n = f->Node;
  // Without a node the cleanup has already been done, so a second run changes nothing.
  if (!n) return;
  // A call that still holds a reference to this object then finds no node, and CheckOpenFile
  // answers STATUS_INVALID_HANDLE.
  f->Node = nullptr;
  if (f->ShareCounted) UpdateShareAccess(*n, f->Access, f->ShareAccess, -1);
  // The mark goes on the shared node, not on this handle: the file stays until the last handle
  // closes, whichever open asked for the deletion, and meanwhile ZwCreateFile refuses new opens.
  if (f->DeleteOnClose) n->DeletePending = true;
  if (--n->Handles) return;
  if (n->DeletePending)
    ::unlinkat(n->Parent.Get(), n->Name.c_str(), n->Directory ? AT_REMOVEDIR : 0);
  DropNodeIfUnused(n);
}

// Only the destructor runs here: ZwCreateFile built the object with placement new in storage from
// ObCreateObject, so delete would be wrong.
void DeleteHostFile(PVOID Body) { static_cast<HostFile*>(Body)->~HostFile(); }

}  // namespace

ObjectType HostFileObjectType = {"File", DeleteHostFile, CleanupHostFile};

std::mutex& FilesLock() {
  static auto* m = new std::mutex;
  return *m;
}

// FilesLock must be held for the call and for as long as the result is used, since closing the
// last handle deletes the node.
FileNode* FindNode(dev_t Dev, ino_t Ino) {
  auto it = Nodes().find({Dev, Ino});
  return it == Nodes().end() ? nullptr : it->second;
}

FileRef::~FileRef() {
  if (file_) ObDereferenceObject(file_);
}

// Needed lists rights that must all be granted; 0 accepts any handle of this type, and the caller
// can then test Granted itself. When access is denied, file_ is already set, so the destructor
// still drops the reference.
NTSTATUS FileRef::Open(HANDLE Handle, ACCESS_MASK Needed) {
  PVOID b = nullptr;
  NTSTATUS s = ObLookupHandle(Handle, &HostFileObjectType, &b, &granted_);
  if (!NT_SUCCESS(s)) return s;
  file_ = static_cast<HostFile*>(b);
  if ((granted_ & Needed) != Needed) return STATUS_ACCESS_DENIED;
  return STATUS_SUCCESS;
}

}  // namespace nt::hostfs

using namespace nt::hostfs;

namespace {

// Access changes on the way through: it starts as the mapped request, loses the write bits the
// file does not permit, and ends as the access recorded on the handle.
struct CreateRequest {
  ACCESS_MASK Access;
  ULONG Attributes;
  ULONG Share;
  ULONG Disposition;
  ULONG Options;
  bool Maximum = false;  // MAXIMUM_ALLOWED: grant what the host file allows
};

// Rejects contradictory requests before any name is looked up. It expects Access already mapped,
// so that GENERIC_ALL, for example, counts as holding DELETE for FILE_DELETE_ON_CLOSE.
NTSTATUS CheckCreateRequest(const CreateRequest& r) {
  if (r.Disposition > FILE_MAXIMUM_DISPOSITION || (r.Share & ~FILE_SHARE_VALID_FLAGS) ||
      (r.Options & ~FILE_VALID_OPTION_FLAGS))
    return STATUS_INVALID_PARAMETER;
  bool dir = r.Options & FILE_DIRECTORY_FILE;
  if (dir && (r.Options & FILE_NON_DIRECTORY_FILE)) return STATUS_INVALID_PARAMETER;
  if ((r.Options & FILE_SYNCHRONOUS_IO_ALERT) && (r.Options & FILE_SYNCHRONOUS_IO_NONALERT))
    return STATUS_INVALID_PARAMETER;
  // A directory can be opened or created but not overwritten or superseded.
  if (dir && r.Disposition != FILE_CREATE && r.Disposition != FILE_OPEN &&
      r.Disposition != FILE_OPEN_IF)
    return STATUS_INVALID_PARAMETER;
  if ((r.Options & FILE_DELETE_ON_CLOSE) && !(r.Access & DELETE)) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// Opens or creates the entry; with FilesLock held. On success *Fd is open and *Information says
// what was done.
NTSTATUS OpenHostEntry(Resolved& r, CreateRequest& req, bool WantDirectory, HostFd* Fd,
                       ULONG* Information) {
  const ULONG disp = req.Disposition;
  if (r.Exists) {
    if (!S_ISREG(r.St.st_mode) && !S_ISDIR(r.St.st_mode)) return STATUS_ACCESS_DENIED;
    bool isDir = S_ISDIR(r.St.st_mode);
    // Tested before the type checks, so creating over an existing name is a collision whether a
    // file or a directory holds it.
    if (disp == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if (isDir && (req.Options & FILE_NON_DIRECTORY_FILE)) return STATUS_FILE_IS_A_DIRECTORY;
    if (!isDir && WantDirectory) return STATUS_NOT_A_DIRECTORY;
    bool overwrite = disp == FILE_SUPERSEDE || disp == FILE_OVERWRITE || disp == FILE_OVERWRITE_IF;
    if (isDir && overwrite) return STATUS_INVALID_PARAMETER;
    // A file opens for reading and writing even when the caller asked for less; the access kept on
    // the handle is what limits it. With O_NOFOLLOW, a link put in place since the walk makes the
    // open fail and is not followed.
    int flags = (isDir ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(r.Parent.Get(), r.Name.c_str(), flags);
    // A file the caller may only read opens for reading, unless writing is what it asked for;
    // so does a running program's image (ETXTBSY), whose attributes and data stay readable.
    bool writeAsked = (req.Access & kWriteShareBits) || overwrite;
    if (fd < 0 && !isDir && (errno == EROFS || errno == EACCES || errno == ETXTBSY) && (!writeAsked || req.Maximum)) {
      fd = ::openat(r.Parent.Get(), r.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // The descriptor cannot write, so the granted access must not claim that it can. This
      // matters for MAXIMUM_ALLOWED, which came in with the write bits set.
      if (fd >= 0) req.Access &= ~kWriteShareBits;
    }
    if (fd < 0) return StatusFromErrno(errno);
    *Fd = HostFd(fd);
    ::fstat(fd, &r.St);  // the entry opened, should it have changed since the walk
    *Information = disp == FILE_SUPERSEDE ? FILE_SUPERSEDED
                   : overwrite            ? FILE_OVERWRITTEN
                                          : FILE_OPENED;
    return STATUS_SUCCESS;
  }
  // These two need an existing file. The other dispositions, FILE_SUPERSEDE and FILE_OVERWRITE_IF
  // included, go on to create one.
  if (disp == FILE_OPEN || disp == FILE_OVERWRITE) return STATUS_OBJECT_NAME_NOT_FOUND;
  int fd;
  if (WantDirectory) {
    if (::mkdirat(r.Parent.Get(), r.Name.c_str(), 0755) != 0) return StatusFromErrno(errno);
    fd = ::openat(r.Parent.Get(), r.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    // O_EXCL makes the open fail if a host process created the name after the walk, so
    // FILE_CREATED is reported only for a file made here.
    fd = ::openat(r.Parent.Get(), r.Name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return StatusFromErrno(errno);
  *Fd = HostFd(fd);
  ::fstat(fd, &r.St);
  // FILE_ATTRIBUTE_NORMAL has meaning only when no other attribute is set, so it is dropped. A
  // plain file asked for as NORMAL (0x80) comes down to 0 and then gets ARCHIVE (0x20).
  ULONG attrs = req.Attributes & FILE_ATTRIBUTE_VALID_SET_FLAGS & ~FILE_ATTRIBUTE_NORMAL;
  if (!WantDirectory) attrs |= FILE_ATTRIBUTE_ARCHIVE;
  // Done after the open because READONLY also clears the write mode bits. The descriptor already
  // open keeps its write access, so the creator can still fill a read-only file. The fstat below
  // picks up the changed mode.
  WriteAttributes(fd, r.St, attrs);
  ::fstat(fd, &r.St);
  r.Exists = true;
  *Information = FILE_CREATED;
  return STATUS_SUCCESS;
}

}  // namespace

// Checks the request, routes the name, applies the rules of an existing file, opens it on the
// host, and then ties a new HostFile to the shared node. After the pointer check, each return also
// stores its status in IoStatusBlock.
NTKERNELAPI NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                  POBJECT_ATTRIBUTES ObjectAttributes,
                                  PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize,
                                  ULONG FileAttributes, ULONG ShareAccess,
                                  ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                  ULONG EaLength) {
  (void)AllocationSize;
  (void)EaBuffer;
  (void)EaLength;
  if (!FileHandle || !ObjectAttributes || !IoStatusBlock) return STATUS_INVALID_PARAMETER;
  *FileHandle = nullptr;
  IoStatusBlock->Information = 0;
  bool maximum = DesiredAccess & MAXIMUM_ALLOWED;
  CreateRequest req = {MapFileAccess(DesiredAccess), FileAttributes, ShareAccess,
                       CreateDisposition, CreateOptions, maximum};
  NTSTATUS s = CheckCreateRequest(req);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  std::u16string ioName;
  // Names the I/O manager handles leave here with the caller's unmapped access and never reach the
  // host folder.
  if (IoManagerFileName(ObjectAttributes, &ioName)) {
    s = nt::IoOpenFileHandle(ioName, DesiredAccess, ShareAccess, CreateDisposition, CreateOptions, FileHandle,
                             IoStatusBlock);
    return IoStatusBlock->Status = s;
  }
  Route route;
  s = RouteFileName(ObjectAttributes, &route);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  bool wantDir = (CreateOptions & FILE_DIRECTORY_FILE) != 0;

  // Held to the end of the call. Were it released between the share check and UpdateShareAccess,
  // two conflicting opens could both pass, or the node found could be deleted by a closing handle.
  std::lock_guard<std::mutex> g(FilesLock());
  Resolved r;
  s = ResolveRoute(route, &r);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  // A name ending in '\' can only be a directory.
  if (route.TrailingSlash && ((r.Exists && !S_ISDIR(r.St.st_mode)) || (!r.Exists && !wantDir)))
    return IoStatusBlock->Status = STATUS_OBJECT_NAME_INVALID;
  // A link as the last part of the name is refused, not followed.
  if (r.Exists && S_ISLNK(r.St.st_mode)) return IoStatusBlock->Status = STATUS_ACCESS_DENIED;

  // What an existing file's state forbids is decided before anything is changed.
  FileNode* node = r.Exists ? FindNode(r.St.st_dev, r.St.st_ino) : nullptr;
  if (node && node->DeletePending) return IoStatusBlock->Status = STATUS_DELETE_PENDING;
  if (r.Exists && S_ISREG(r.St.st_mode)) {
    // ReadAttributes needs a descriptor, and the real open comes later because it may create or
    // change things. This one is closed at the end of the block.
    HostFd probe(::openat(r.Parent.Get(), r.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ULONG attrs = probe.Valid() ? ReadAttributes(probe.Get(), r.St) : 0;
    if (attrs & FILE_ATTRIBUTE_READONLY) {
      // With MAXIMUM_ALLOWED the write bits are given up, so the test below passes and the file
      // opens without them. An overwriting disposition is still denied.
      if (maximum) req.Access &= ~(FILE_WRITE_DATA | FILE_APPEND_DATA);
      if (CreateOptions & FILE_DELETE_ON_CLOSE) return IoStatusBlock->Status = STATUS_CANNOT_DELETE;
      if ((req.Access & kWriteShareBits) || CreateDisposition == FILE_SUPERSEDE ||
          CreateDisposition == FILE_OVERWRITE || CreateDisposition == FILE_OVERWRITE_IF)
        return IoStatusBlock->Status = STATUS_ACCESS_DENIED;
    }
  }
  // FILE_CREATE skips the share check because OpenHostEntry will report a name collision, which is
  // the answer the caller expects for an existing name.
  if (node && CreateDisposition != FILE_CREATE) {
    s = CheckShareAccess(*node, req.Access, ShareAccess);
    if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  }
  if (r.IsBase && (CreateOptions & FILE_DELETE_ON_CLOSE))
    return IoStatusBlock->Status = STATUS_CANNOT_DELETE;

  HostFd fd;
  ULONG info = 0;
  s = OpenHostEntry(r, req, wantDir, &fd, &info);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  // The data goes only now, after the read-only and sharing rules have allowed it.
  if (info == FILE_OVERWRITTEN || info == FILE_SUPERSEDED) {
    if (::ftruncate(fd.Get(), 0) != 0) return IoStatusBlock->Status = StatusFromErrno(errno);
    // The requested attributes are added to the existing ones, not put in their place: a HIDDEN
    // file overwritten with SYSTEM ends up with both, plus ARCHIVE.
    WriteAttributes(fd.Get(), r.St,
                    ReadAttributes(fd.Get(), r.St) | (FileAttributes & FILE_ATTRIBUTE_VALID_SET_FLAGS) |
                        FILE_ATTRIBUTE_ARCHIVE);
  }

  // Looked up again by the inode actually opened: a created file had none before, and an existing
  // name may have changed since the walk.
  node = FindNode(r.St.st_dev, r.St.st_ino);
  bool newNode = !node;
  if (newNode) {
    node = new FileNode;
    node->Dev = r.St.st_dev;
    node->Ino = r.St.st_ino;
    // The node keeps the parent's descriptor and the name because CleanupHostFile unlinks through
    // them at the last close. r.Parent must not be used after this move.
    node->Parent = std::move(r.Parent);
    node->Name = r.Name;
    node->Directory = S_ISDIR(r.St.st_mode);
  }
  PVOID body = nt::ObCreateObject(&HostFileObjectType, sizeof(HostFile));
  if (!body) {
    // The new node is not in the map yet, so deleting it is enough.
    if (newNode) delete node;
    return IoStatusBlock->Status = STATUS_INSUFFICIENT_RESOURCES;
  }
  // Built in place before the object can be released, since DeleteHostFile runs the destructor on
  // this storage.
  auto* f = new (body) HostFile;
  f->Node = node;
  f->Fd = std::move(fd);
  // The trimmed access, not DesiredAccess: StartOffset and the share counts rely on what was
  // really granted.
  f->Access = req.Access;
  f->ShareAccess = ShareAccess;
  f->ShareCounted = true;
  f->Synchronous = CreateOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT);
  f->DeleteOnClose = CreateOptions & FILE_DELETE_ON_CLOSE;
  // Node, share counts and handle count are complete before a handle exists, because
  // CleanupHostFile undoes them when that handle closes.
  if (newNode) Nodes().emplace(std::make_pair(node->Dev, node->Ino), node);
  UpdateShareAccess(*node, f->Access, ShareAccess, +1);
  ++node->Handles;
  s = nt::ObInsertHandle(body, req.Access, FileHandle);
  ObDereferenceObject(body);  // the handle holds it now
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  IoStatusBlock->Information = info;
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

// Opens only what exists: FILE_OPEN never creates, so no attributes or size are needed.
NTKERNELAPI NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                POBJECT_ATTRIBUTES ObjectAttributes,
                                PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess,
                                ULONG OpenOptions) {
  return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0,
                      ShareAccess, FILE_OPEN, OpenOptions, nullptr, 0);
}

namespace {

// The offset a read or write starts at; Append forces the end of the file.
NTSTATUS StartOffset(HostFile* f, PLARGE_INTEGER ByteOffset, bool Write, LONGLONG* Offset) {
  // With a high part of -1 the low part is a code and not an offset. A missing ByteOffset also
  // means the file pointer.
  bool usePointer = !ByteOffset || (ByteOffset->u.HighPart == -1 &&
                                    ByteOffset->u.LowPart == FILE_USE_FILE_POINTER_POSITION);
  bool toEnd = Write && ByteOffset && ByteOffset->u.HighPart == -1 &&
               ByteOffset->u.LowPart == FILE_WRITE_TO_END_OF_FILE;
  // Without FILE_WRITE_DATA the handle can only append, so an offset the caller gives is ignored
  // and existing data is not overwritten.
  if (Write && !(f->Access & FILE_WRITE_DATA)) toEnd = true;  // append-only handle
  if (toEnd) {
    struct stat st;
    if (::fstat(f->Fd.Get(), &st) != 0) return StatusFromErrno(errno);
    *Offset = st.st_size;
    return STATUS_SUCCESS;
  }
  if (usePointer) {
    // Position is kept only for synchronous handles, so the others must name an offset.
    if (!f->Synchronous) return STATUS_INVALID_PARAMETER;
    *Offset = f->Position;
    return STATUS_SUCCESS;
  }
  // Other negative offsets end here, including the write-to-end code when it is given to a read.
  if (ByteOffset->QuadPart < 0) return STATUS_INVALID_PARAMETER;
  *Offset = ByteOffset->QuadPart;
  return STATUS_SUCCESS;
}

// Reads Node under FilesLock because a close on another thread may clear it. The lock is released
// before the transfer, so slow I/O does not hold up other opens; the caller's FileRef keeps the
// object itself alive.
NTSTATUS CheckOpenFile(HostFile* f) {
  std::lock_guard<std::mutex> g(FilesLock());
  if (!f->Node) return STATUS_INVALID_HANDLE;
  if (f->Node->Directory) return STATUS_INVALID_DEVICE_REQUEST;
  return STATUS_SUCCESS;
}

}  // namespace

NTKERNELAPI NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
  (void)Event;
  (void)ApcRoutine;
  (void)ApcContext;
  (void)Key;
  if (!IoStatusBlock || (!Buffer && Length)) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  FileRef ref;
  NTSTATUS s = ref.Open(FileHandle, FILE_READ_DATA);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  HostFile* f = ref.Get();
  if (!NT_SUCCESS(s = CheckOpenFile(f))) return IoStatusBlock->Status = s;
  // One transfer at a time per file object, so that reading Position, moving the data and storing
  // the new Position act as one step.
  std::lock_guard<std::mutex> io(f->IoLock);
  LONGLONG offset;
  if (!NT_SUCCESS(s = StartOffset(f, ByteOffset, false, &offset))) return IoStatusBlock->Status = s;
  struct stat st;
  if (::fstat(f->Fd.Get(), &st) != 0) return IoStatusBlock->Status = StatusFromErrno(errno);
  // A read that starts at or past the end fails, but one that only runs past it succeeds short: in
  // a 100-byte file, offset 90 with length 20 returns 10 bytes. A zero-length read succeeds at any
  // valid offset.
  if (Length && offset >= st.st_size) return IoStatusBlock->Status = STATUS_END_OF_FILE;
  ULONG done = 0;
  while (done < Length) {
    ssize_t n = ::pread(f->Fd.Get(), static_cast<UCHAR*>(Buffer) + done, Length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoStatusBlock->Status = StatusFromErrno(errno);
    // The file ended before Length was reached; what was read so far still counts as success.
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  // An explicit offset moves the pointer too: after 10 bytes read at 90, the next read without an
  // offset starts at 100.
  if (f->Synchronous) f->Position = offset + done;
  IoStatusBlock->Information = done;
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                 PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                 ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
  (void)Event;
  (void)ApcRoutine;
  (void)ApcContext;
  (void)Key;
  if (!IoStatusBlock || (!Buffer && Length)) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  FileRef ref;
  // Nothing is demanded here because Open requires every bit it is given, while either of the two
  // write rights is enough.
  NTSTATUS s = ref.Open(FileHandle, 0);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  if (!(ref.Granted() & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
    return IoStatusBlock->Status = STATUS_ACCESS_DENIED;
  HostFile* f = ref.Get();
  if (!NT_SUCCESS(s = CheckOpenFile(f))) return IoStatusBlock->Status = s;
  std::lock_guard<std::mutex> io(f->IoLock);
  LONGLONG offset;
  if (!NT_SUCCESS(s = StartOffset(f, ByteOffset, true, &offset))) return IoStatusBlock->Status = s;
  ULONG done = 0;
  while (done < Length) {
    ssize_t n = ::pwrite(f->Fd.Get(), static_cast<const UCHAR*>(Buffer) + done, Length - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write that moves nothing is treated as a full disk, which also keeps the loop from running
    // forever. Information reports the bytes already written, and Position stays where it was.
    if (n <= 0) {
      IoStatusBlock->Information = done;
      return IoStatusBlock->Status = n < 0 ? StatusFromErrno(errno) : STATUS_DISK_FULL;
    }
    done += static_cast<ULONG>(n);
  }
  if (f->Synchronous) f->Position = offset + done;
  IoStatusBlock->Information = done;
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

// Asks for a write right, as ZwWriteFile does, and returns once fsync has finished.
NTKERNELAPI NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock) {
  if (!IoStatusBlock) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  FileRef ref;
  NTSTATUS s = ref.Open(FileHandle, 0);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  if (!(ref.Granted() & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
    return IoStatusBlock->Status = STATUS_ACCESS_DENIED;
  if (::fsync(ref->Fd.Get()) != 0) return IoStatusBlock->Status = StatusFromErrno(errno);
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

// Opens the file with DELETE alone, marks it for deletion and closes it. It shares everything, so
// it does not itself conflict with existing readers or writers, but an open that did not allow
// FILE_SHARE_DELETE makes it fail with a sharing violation. While other handles remain, the host
// file stays until the last one closes.
NTKERNELAPI NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes) {
  HANDLE h;
  IO_STATUS_BLOCK iosb;
  NTSTATUS s = ZwCreateFile(&h, DELETE, ObjectAttributes, &iosb, nullptr, 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0,
                            nullptr, 0);
  if (!NT_SUCCESS(s)) return s;
  FILE_DISPOSITION_INFORMATION d = {TRUE};
  s = ZwSetInformationFile(h, &iosb, &d, sizeof d, FileDispositionInformation);
  // Closed even when the mark was refused, so the handle does not leak; the caller gets the status
  // of the marking, not of the close.
  ZwClose(h);
  return s;
}
