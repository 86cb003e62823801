// Zw file calls that query and set information of open files and of the C: volume.
#include "host_files/host_file.h"

#include <nt/machine.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace nt::hostfs;

namespace {

// Answers the Zw calls that read or change facts about an open file, its position, its name and
// size, and the volume it lies on. Each handle call checks the class and the buffer length first,
// then resolves the handle through FileRef with the access that class needs, and only then touches
// the host descriptor. State shared between handles, such as a pending delete and the file's
// current folder and name, lives in the FileNode and is used under FilesLock; the position belongs
// to one handle and is used under its IoLock. The outcome goes to both the return value and
// IoStatusBlock once the pointers and class have been accepted.
struct Facts {
  struct stat St;
  ULONG Attributes;
};

// Takes a fresh snapshot from the descriptor, so it describes the open file even after a rename.
// The stat comes first because ReadAttributes needs it; on failure Out->Attributes is left unset,
// so callers must check the status before using Out.
NTSTATUS FactsOf(HostFile* f, Facts* Out) {
  if (::fstat(f->Fd.Get(), &Out->St) != 0) return StatusFromErrno(errno);
  Out->Attributes = ReadAttributes(f->Fd.Get(), Out->St);
  return STATUS_SUCCESS;
}

// Shared by the basic and network-open classes so that both report the same times. With a write at
// 100 and a status change at 250, CreationTime becomes 100; if the write time was later set
// forward to 300, it becomes 250.
void FillBasic(const Facts& F, FILE_BASIC_INFORMATION* B) {
  B->LastWriteTime.QuadPart = NtTimeOf(F.St.st_mtim);
  B->LastAccessTime.QuadPart = NtTimeOf(F.St.st_atim);
  B->ChangeTime.QuadPart = NtTimeOf(F.St.st_ctim);
  // The host keeps no creation time; the older of the two it has is the closest.
  B->CreationTime.QuadPart = B->LastWriteTime.QuadPart < B->ChangeTime.QuadPart
                                 ? B->LastWriteTime.QuadPart
                                 : B->ChangeTime.QuadPart;
  B->FileAttributes = F.Attributes;
}

// Directories report 0 rather than the host's own directory size, and AllocationOf inherits that
// because it starts from this value.
LONGLONG SizeOf(const Facts& F) { return S_ISDIR(F.St.st_mode) ? 0 : F.St.st_size; }
// Rounds up to whole 4096-byte blocks: 0 stays 0, 1 gives 4096, 4096 stays 4096 and 4097 gives
// 8192. This is computed from the size, not from the blocks the host really uses, so a sparse file
// reports its full rounded length.
LONGLONG AllocationOf(const Facts& F) { return (SizeOf(F) + 4095) & ~4095LL; }

// The file's name below the root of C:, as "\dir\file".
std::u16string VolumePathOf(HostFile* f) {
  char link[64], path[PATH_MAX + 1];
  // The kernel keeps this link pointing at the file's present path, so the answer follows renames
  // without consulting the FileNode.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->Fd.Get());
  // readlink writes no terminator and is limited to PATH_MAX, which leaves the extra byte of the
  // array for the zero stored below.
  ssize_t n = ::readlink(link, path, PATH_MAX);
  if (n <= 0) return u"\\";
  path[n] = 0;
  const char* driveC = NtMachineDriveC();
  // The link holds a path with host links already resolved, so the folder of C: must be resolved
  // the same way before the two can be compared. realpath allocates the result, which is freed
  // once it is copied.
  char* root = driveC ? ::realpath(driveC, nullptr) : nullptr;
  std::string p(path);
  std::string r = root ? root : "";
  std::free(root);
  // Without a usable root, or for a path that does not start with it, the answer falls back to the
  // volume root.
  if (r.empty() || p.compare(0, r.size(), r) != 0) return u"\\";
  // With a root of "/data/c" and a file at "/data/c/dir/a", this leaves "/dir/a", which becomes
  // "\dir\a". The root itself leaves an empty string, which becomes a single backslash.
  std::string rel = p.substr(r.size());
  for (auto& c : rel)
    if (c == '/') c = '\\';
  // (A one-character string built whole: the optimiser's overlap warning misreads rel = "\\".)
  if (rel.empty()) rel = std::string(1, '\\');
  return nt::Widen(rel);
}

// Applies the access time, the write time and the attribute word; CreationTime and ChangeTime in
// the request are not used. An attribute word of 0 means the attributes stay as they are.
NTSTATUS SetBasic(HostFile* f, const FILE_BASIC_INFORMATION* B) {
  // 0 leaves a time as it is, and so does -1.
  auto keep = [](const LARGE_INTEGER& t) { return t.QuadPart == 0 || t.QuadPart == -1; };
  // futimens takes the access time first and the write time second. UTIME_OMIT makes it leave that
  // one alone, so a caller can set either without knowing the other.
  struct timespec times[2];
  times[0] = keep(B->LastAccessTime) ? timespec{0, UTIME_OMIT} : TimespecOf(B->LastAccessTime.QuadPart);
  times[1] = keep(B->LastWriteTime) ? timespec{0, UTIME_OMIT} : TimespecOf(B->LastWriteTime.QuadPart);
  // Both times are checked before either is applied, so a request with one bad value changes
  // neither. -1 passes here because it means "keep".
  if (B->LastAccessTime.QuadPart < -1 || B->LastWriteTime.QuadPart < -1) return STATUS_INVALID_PARAMETER;
  // With both times kept there is nothing to ask of the host, and a request for attributes alone
  // cannot fail on a time update.
  if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) &&
      ::futimens(f->Fd.Get(), times) != 0)
    return StatusFromErrno(errno);
  if (B->FileAttributes) {
    struct stat st;
    if (::fstat(f->Fd.Get(), &st) != 0) return StatusFromErrno(errno);
    // Only a false claim to be a directory is refused: the DIRECTORY bit on a plain file fails,
    // while a directory whose new word lacks the bit is accepted.
    if (S_ISDIR(st.st_mode) != ((B->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) &&
        (B->FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return STATUS_INVALID_PARAMETER;
    WriteAttributes(f->Fd.Get(), st, B->FileAttributes);
  }
  return STATUS_SUCCESS;
}

// Marks or unmarks the file for deletion; nothing is removed here. The flag sits in the FileNode,
// so it counts for each handle of the same file, and clearing it through one handle cancels a
// request made through another. The lock is held over the checks and the change, so the node's
// name and parent cannot move in between.
NTSTATUS SetDisposition(HostFile* f, bool Delete) {
  std::lock_guard<std::mutex> g(FilesLock());
  FileNode* n = f->Node;
  if (!n) return STATUS_INVALID_HANDLE;
  if (!Delete) {
    n->DeletePending = false;
    return STATUS_SUCCESS;
  }
  if (n->Name == ".") return STATUS_CANNOT_DELETE;  // the root of C:
  struct stat st;
  if (::fstat(f->Fd.Get(), &st) != 0) return StatusFromErrno(errno);
  // A read-only file must have that attribute cleared before it can be marked.
  if (ReadAttributes(f->Fd.Get(), st) & FILE_ATTRIBUTE_READONLY) return STATUS_CANNOT_DELETE;
  // Tested when the mark is set, so the caller learns of a directory with contents from this call.
  if (n->Directory && DirectoryHasEntries(f->Fd.Get())) return STATUS_DIRECTORY_NOT_EMPTY;
  // The entry goes at the last close: a caller that may not remove it from its folder hears so
  // now rather than never.
  if (::faccessat(n->Parent.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return STATUS_ACCESS_DENIED;
  n->DeletePending = true;
  return STATUS_SUCCESS;
}

// Moves or renames the open file in three stages: build a Route from the new name, resolve it to a
// host folder and entry, then rename and update the node. FilesLock is held from the lookup to the
// update, so handles of this process that look at the node see either the old place or the new
// one.
NTSTATUS Rename(HostFile* f, const FILE_RENAME_INFORMATION* R, ULONG Length) {
  ULONG fixed = offsetof(FILE_RENAME_INFORMATION, FileName);
  // The order matters: Length is known to cover the fixed part before it is subtracted, so the
  // unsigned difference cannot wrap. The name length is in bytes, so an odd value would split a
  // character.
  if (Length < fixed || R->FileNameLength > Length - fixed || (R->FileNameLength & 1) ||
      R->FileNameLength == 0)
    return STATUS_INVALID_PARAMETER;
  // UNICODE_STRING holds its length in 16 bits, so a longer name would be cut by the casts below.
  if (R->FileNameLength > 0xFFFC) return STATUS_NAME_TOO_LONG;
  // The copy gives the name storage of its own, which the UNICODE_STRING further down points into.
  std::u16string name(R->FileName, R->FileNameLength / sizeof(WCHAR));
  Route route;
  if (!R->RootDirectory && name.find(u'\\') == std::u16string::npos) {
    // A bare name: a new name in the same directory.
    NTSTATUS s = CheckComponent(name);
    if (!NT_SUCCESS(s)) return s;
    // Held just for this block, long enough to copy the parent descriptor while no other rename
    // can replace it.
    std::lock_guard<std::mutex> g(FilesLock());
    if (!f->Node) return STATUS_INVALID_HANDLE;
    // The route closes its Base when it goes away, so it needs a descriptor separate from the
    // node's.
    int fd = ::fcntl(f->Node->Parent.Get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
    route.Base = HostFd(fd);
    route.Parts.push_back(name);
  } else {
    UNICODE_STRING us = {static_cast<USHORT>(R->FileNameLength),
                         static_cast<USHORT>(R->FileNameLength), name.data()};
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, R->RootDirectory, nullptr);
    NTSTATUS s = RouteFileName(&oa, &route);
    // For a full name, RouteFileName gives this status when drive C: does not serve it, and for a
    // rename that means a move to another volume.
    if (s == STATUS_OBJECT_PATH_NOT_FOUND && !R->RootDirectory) return STATUS_NOT_SAME_DEVICE;
    if (!NT_SUCCESS(s)) return s;
  }
  // Taken only now because RouteFileName may lock FilesLock itself for a RootDirectory, and
  // std::mutex must not be locked twice by one thread. Since the lock was free in between, the
  // node is looked at again.
  std::lock_guard<std::mutex> g(FilesLock());
  FileNode* n = f->Node;
  if (!n) return STATUS_INVALID_HANDLE;
  // The node of the C: root has no entry in a parent folder that could be renamed.
  if (n->Name == ".") return STATUS_INVALID_PARAMETER;
  Resolved r;
  NTSTATUS s = ResolveRoute(route, &r);
  if (!NT_SUCCESS(s)) return s;
  // No components were left, so the target is the starting directory itself, which exists by
  // definition.
  if (r.IsBase) return STATUS_OBJECT_NAME_COLLISION;
  // The lookup ignores case, so renaming "a.txt" to "A.txt" finds the file itself. Device and
  // inode tell this apart from a real collision, which would need ReplaceIfExists.
  bool sameFile = r.Exists && r.St.st_dev == n->Dev && r.St.st_ino == n->Ino;
  if (r.Exists && !sameFile) {
    if (!R->ReplaceIfExists) return STATUS_OBJECT_NAME_COLLISION;
    // Only regular files can be replaced; directories, host links and special files are refused
    // even with ReplaceIfExists.
    if (S_ISDIR(r.St.st_mode) || !S_ISREG(r.St.st_mode)) return STATUS_ACCESS_DENIED;
    // A node exists for as long as a file has open handles, so finding one means the target is in
    // use.
    if (FindNode(r.St.st_dev, r.St.st_ino)) return STATUS_ACCESS_DENIED;  // open elsewhere
    // Opened just to read its attribute word, since a read-only target must not be replaced.
    // O_NOFOLLOW keeps the host from following a link put there after the lookup.
    HostFd target(::openat(r.Parent.Get(), r.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (target.Valid() && (ReadAttributes(target.Get(), r.St) & FILE_ATTRIBUTE_READONLY))
      return STATUS_ACCESS_DENIED;
  }
  // ResolveRoute returned the spelling on disk, which would rename the file to its old name; the
  // requested spelling is put back. When another file is replaced, the spelling on disk is kept
  // instead.
  if (sameFile) r.Name = nt::Narrow(route.Parts.back());  // a change of case only
  // Both sides are a folder descriptor and an entry name, so no full host path is walked again.
  if (::renameat(n->Parent.Get(), n->Name.c_str(), r.Parent.Get(), r.Name.c_str()) != 0) {
    int e = errno;
    // EXDEV needs a status of its own here, because StatusFromErrno would report it as access
    // denied.
    return e == EXDEV ? STATUS_NOT_SAME_DEVICE : e == EINVAL ? STATUS_INVALID_PARAMETER
                                                             : StatusFromErrno(e);
  }
  // The delete at last close and later renames start from these two fields, so they must change
  // together and only after the host has renamed the file.
  n->Parent = std::move(r.Parent);
  n->Name = r.Name;
  return STATUS_SUCCESS;
}

}  // namespace

// The first switch picks the smallest buffer and the access right for each class, and the second
// fills the buffer. Classes whose access stays 0 need a valid handle but no particular right.
NTKERNELAPI NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                            PVOID FileInformation, ULONG Length,
                                            FILE_INFORMATION_CLASS FileInformationClass) {
  if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  ULONG need;
  ACCESS_MASK access = 0;
  switch (FileInformationClass) {
    case FileBasicInformation: need = sizeof(FILE_BASIC_INFORMATION); access = FILE_READ_ATTRIBUTES; break;
    case FileStandardInformation: need = sizeof(FILE_STANDARD_INFORMATION); break;
    case FileInternalInformation: need = sizeof(FILE_INTERNAL_INFORMATION); break;
    case FilePositionInformation: need = sizeof(FILE_POSITION_INFORMATION); break;
    // Only the part before the name is required, so a caller can pass a short buffer, read the
    // full length from it and try again.
    case FileNameInformation: need = offsetof(FILE_NAME_INFORMATION, FileName); break;
    case FileNetworkOpenInformation: need = sizeof(FILE_NETWORK_OPEN_INFORMATION); access = FILE_READ_ATTRIBUTES; break;
    case FileAttributeTagInformation: need = sizeof(FILE_ATTRIBUTE_TAG_INFORMATION); access = FILE_READ_ATTRIBUTES; break;
    default: return IoStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
  }
  if (Length < need) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
  FileRef ref;
  NTSTATUS s = ref.Open(FileHandle, access);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  HostFile* f = ref.Get();
  Facts facts;
  bool deletePending;
  {
    std::lock_guard<std::mutex> g(FilesLock());
    // Node becomes null when the handle is closed, which another thread may do while this call
    // still holds its reference.
    if (!f->Node) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    deletePending = f->Node->DeletePending;
  }
  if (!NT_SUCCESS(s = FactsOf(f, &facts))) return IoStatusBlock->Status = s;
  // Clears fields that are not set below, such as the reparse tag, so they read as zero. Only the
  // fixed size is cleared, not the rest of a larger buffer.
  std::memset(FileInformation, 0, need);
  switch (FileInformationClass) {
    case FileBasicInformation:
      FillBasic(facts, static_cast<FILE_BASIC_INFORMATION*>(FileInformation));
      break;
    case FileStandardInformation: {
      auto* i = static_cast<FILE_STANDARD_INFORMATION*>(FileInformation);
      i->AllocationSize.QuadPart = AllocationOf(facts);
      i->EndOfFile.QuadPart = SizeOf(facts);
      i->NumberOfLinks = static_cast<ULONG>(facts.St.st_nlink);
      i->DeletePending = deletePending;
      i->Directory = S_ISDIR(facts.St.st_mode);
      break;
    }
    case FileInternalInformation:
      static_cast<FILE_INTERNAL_INFORMATION*>(FileInformation)->IndexNumber.QuadPart =
          static_cast<LONGLONG>(facts.St.st_ino);
      break;
    case FilePositionInformation: {
      // A synchronous read or write moves the position under the same lock, so this waits for it
      // and returns a settled value.
      std::lock_guard<std::mutex> io(f->IoLock);
      static_cast<FILE_POSITION_INFORMATION*>(FileInformation)->CurrentByteOffset.QuadPart =
          f->Position;
      break;
    }
    case FileNameInformation: {
      std::u16string path = VolumePathOf(f);
      auto* i = static_cast<FILE_NAME_INFORMATION*>(FileInformation);
      ULONG bytes = static_cast<ULONG>(path.size() * sizeof(WCHAR));
      // The full length is given even when the name is cut, so the caller can work out the buffer
      // it needs.
      i->FileNameLength = bytes;
      ULONG room = Length - need;
      // Rounded down to whole characters. "\dir\a" takes 12 bytes; with room for 7, 6 are copied,
      // giving "\di" and STATUS_BUFFER_OVERFLOW. The name is not terminated.
      ULONG copy = bytes < room ? bytes : room & ~1u;
      std::memcpy(i->FileName, path.data(), copy);
      IoStatusBlock->Information = need + copy;
      return IoStatusBlock->Status = copy < bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }
    case FileNetworkOpenInformation: {
      FILE_BASIC_INFORMATION b;
      FillBasic(facts, &b);
      auto* i = static_cast<FILE_NETWORK_OPEN_INFORMATION*>(FileInformation);
      i->CreationTime = b.CreationTime;
      i->LastAccessTime = b.LastAccessTime;
      i->LastWriteTime = b.LastWriteTime;
      i->ChangeTime = b.ChangeTime;
      i->AllocationSize.QuadPart = AllocationOf(facts);
      i->EndOfFile.QuadPart = SizeOf(facts);
      i->FileAttributes = facts.Attributes;
      break;
    }
    // Just the attribute tag class can get here, since the first switch has turned away classes it
    // does not list. A class added there needs a case here too.
    default:
      static_cast<FILE_ATTRIBUTE_TAG_INFORMATION*>(FileInformation)->FileAttributes = facts.Attributes;
      break;
  }
  IoStatusBlock->Information = need;
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

// Checks the request as the query call does, then hands it to a helper or changes the handle
// directly. Information stays 0 for each class, and s carries the result to the single return at
// the end.
NTKERNELAPI NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                          PVOID FileInformation, ULONG Length,
                                          FILE_INFORMATION_CLASS FileInformationClass) {
  if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  ULONG need;
  ACCESS_MASK access = 0;
  switch (FileInformationClass) {
    case FileBasicInformation: need = sizeof(FILE_BASIC_INFORMATION); access = FILE_WRITE_ATTRIBUTES; break;
    case FilePositionInformation: need = sizeof(FILE_POSITION_INFORMATION); break;
    case FileEndOfFileInformation: need = sizeof(FILE_END_OF_FILE_INFORMATION); access = FILE_WRITE_DATA; break;
    case FileAllocationInformation: need = sizeof(FILE_ALLOCATION_INFORMATION); access = FILE_WRITE_DATA; break;
    case FileDispositionInformation: need = sizeof(FILE_DISPOSITION_INFORMATION); access = DELETE; break;
    // The fixed part is enough to get in; Rename checks the name length against the real buffer
    // size.
    case FileRenameInformation: need = offsetof(FILE_RENAME_INFORMATION, FileName); access = DELETE; break;
    default: return IoStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
  }
  if (Length < need) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
  FileRef ref;
  NTSTATUS s = ref.Open(FileHandle, access);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  HostFile* f = ref.Get();
  bool directory;
  {
    std::lock_guard<std::mutex> g(FilesLock());
    if (!f->Node) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    // Copied out so the lock is free again before the helpers run, as SetDisposition and Rename
    // take it themselves.
    directory = f->Node->Directory;
  }
  switch (FileInformationClass) {
    case FileBasicInformation:
      s = SetBasic(f, static_cast<FILE_BASIC_INFORMATION*>(FileInformation));
      break;
    case FilePositionInformation: {
      LONGLONG p = static_cast<FILE_POSITION_INFORMATION*>(FileInformation)->CurrentByteOffset.QuadPart;
      // A position past the end of the file is accepted, and the file does not grow by it.
      if (p < 0) {
        s = STATUS_INVALID_PARAMETER;
      } else {
        std::lock_guard<std::mutex> io(f->IoLock);
        f->Position = p;
      }
      break;
    }
    case FileEndOfFileInformation:
    case FileAllocationInformation: {
      // Both structures hold a single LARGE_INTEGER, so one read serves both classes.
      LONGLONG size = static_cast<LARGE_INTEGER*>(FileInformation)->QuadPart;
      struct stat st;
      if (directory || size < 0) {
        s = STATUS_INVALID_PARAMETER;
      } else if (::fstat(f->Fd.Get(), &st) != 0) {
        s = StatusFromErrno(errno);
      } else if (FileInformationClass == FileAllocationInformation && size >= st.st_size) {
        s = STATUS_SUCCESS;  // allocation beyond the end changes nothing visible
      } else if (::ftruncate(f->Fd.Get(), static_cast<off_t>(size)) != 0) {
        s = StatusFromErrno(errno);
      }
      break;
    }
    case FileDispositionInformation:
      s = SetDisposition(f, static_cast<FILE_DISPOSITION_INFORMATION*>(FileInformation)->DeleteFile);
      break;
    default:
      s = Rename(f, static_cast<FILE_RENAME_INFORMATION*>(FileInformation), Length);
      break;
  }
  return IoStatusBlock->Status = s;
}

// Any valid handle will do, since no access right is asked for; the figures come from the host
// file system that holds the open file.
NTKERNELAPI NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle,
                                                  PIO_STATUS_BLOCK IoStatusBlock,
                                                  PVOID FsInformation, ULONG Length,
                                                  FS_INFORMATION_CLASS FsInformationClass) {
  if (!IoStatusBlock || !FsInformation) return STATUS_INVALID_PARAMETER;
  IoStatusBlock->Information = 0;
  ULONG need;
  switch (FsInformationClass) {
    case FileFsSizeInformation: need = sizeof(FILE_FS_SIZE_INFORMATION); break;
    case FileFsFullSizeInformation: need = sizeof(FILE_FS_FULL_SIZE_INFORMATION); break;
    case FileFsVolumeInformation: need = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel); break;
    case FileFsAttributeInformation: need = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName); break;
    default: return IoStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
  }
  if (Length < need) return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
  FileRef ref;
  NTSTATUS s = ref.Open(FileHandle, 0);
  if (!NT_SUCCESS(s)) return IoStatusBlock->Status = s;
  struct statvfs v;
  if (::fstatvfs(ref->Fd.Get(), &v) != 0) return IoStatusBlock->Status = StatusFromErrno(errno);
  // Allocation units are the host's fragments, counted in 512-byte sectors.
  ULONG unit = v.f_frsize ? static_cast<ULONG>(v.f_frsize) : 4096;
  // Callers multiply units, sectors and 512 to get bytes: a 4096-byte fragment gives 8 sectors, so
  // 1000 units are 4,096,000 bytes. The minimum of 1 keeps that product from becoming 0.
  ULONG sectorsPerUnit = unit >= 512 ? unit / 512 : 1;
  std::memset(FsInformation, 0, need);
  switch (FsInformationClass) {
    case FileFsSizeInformation: {
      auto* i = static_cast<FILE_FS_SIZE_INFORMATION*>(FsInformation);
      i->TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(v.f_blocks);
      i->AvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(v.f_bavail);
      i->SectorsPerAllocationUnit = sectorsPerUnit;
      i->BytesPerSector = 512;
      break;
    }
    case FileFsFullSizeInformation: {
      auto* i = static_cast<FILE_FS_FULL_SIZE_INFORMATION*>(FsInformation);
      i->TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(v.f_blocks);
      // f_bavail leaves out the blocks the host reserves for privileged users and f_bfree includes
      // them, so the caller's figure can be the smaller one.
      i->CallerAvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(v.f_bavail);
      i->ActualAvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(v.f_bfree);
      i->SectorsPerAllocationUnit = sectorsPerUnit;
      i->BytesPerSector = 512;
      break;
    }
    case FileFsVolumeInformation: {
      auto* i = static_cast<FILE_FS_VOLUME_INFORMATION*>(FsInformation);
      // Keeps the low 32 bits of the host's file system id, the width of the field.
      i->VolumeSerialNumber = static_cast<ULONG>(v.f_fsid);
      i->VolumeLabelLength = 0;
      break;
    }
    default: {
      static const char16_t kName[] = u"NTFS";
      auto* i = static_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(FsInformation);
      i->FileSystemAttributes = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
      i->MaximumComponentNameLength = 255;
      // The array has four characters and a terminator, 10 bytes, of which the 8 without the
      // terminator are reported.
      ULONG bytes = sizeof kName - sizeof(WCHAR);
      i->FileSystemNameLength = bytes;
      // With 5 bytes of room, 4 are copied, which is "NT", and the status becomes
      // STATUS_BUFFER_OVERFLOW while the length field still says 8.
      ULONG copy = bytes < Length - need ? bytes : (Length - need) & ~1u;
      std::memcpy(i->FileSystemName, kName, copy);
      IoStatusBlock->Information = need + copy;
      return IoStatusBlock->Status = copy < bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }
  }
  IoStatusBlock->Information = need;
  return IoStatusBlock->Status = STATUS_SUCCESS;
}

// Opens the file by name, asks the handle call for the basic class and closes it again, so path
// rules and attributes match those of an ordinary open. A missing file gives the status of the
// open.
NTKERNELAPI NTSTATUS ZwQueryAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                           PFILE_BASIC_INFORMATION FileInformation) {
  if (!FileInformation) return STATUS_INVALID_PARAMETER;
  HANDLE h;
  IO_STATUS_BLOCK iosb;
  // Sharing everything keeps this brief handle from blocking other opens by its share mode, and
  // FILE_OPEN makes sure nothing is created.
  NTSTATUS s = ZwCreateFile(&h, FILE_READ_ATTRIBUTES, ObjectAttributes, &iosb, nullptr, 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0,
                            nullptr, 0);
  if (!NT_SUCCESS(s)) return s;
  s = ZwQueryInformationFile(h, &iosb, FileInformation, sizeof *FileInformation,
                             FileBasicInformation);
  // Closed whether or not the query worked; the query's status is the one returned.
  ZwClose(h);
  return s;
}
