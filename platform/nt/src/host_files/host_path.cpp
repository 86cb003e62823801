// Mapping of file object names to the machine's C: folder.
//
// Names never leave the folder: "." and ".." are refused as components, and each component is
// opened relative to the one before it without following host symbolic links.
#include "host_files/host_file.h"

#include <nt/machine.h>
#include <nt/rtl.h>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace nt::hostfs {

// Turns NT object names into a host folder descriptor plus an entry name, and holds the
// descriptor, error and directory helpers this needs. RouteFileName checks the name and picks the
// base directory, either C: or a RootDirectory handle, and splits the rest into components.
// ResolveRoute then walks them one descriptor at a time, using FindEntry to match names without
// regard to case. Each HostFd closes what it holds, so early returns release the descriptors
// opened so far.
HostFd& HostFd::operator=(HostFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

HostFd::~HostFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Callers must pass errno before another call can change it. ENOENT is taken to mean the last
// component; where a folder on the way is missing, ResolveRoute picks the path status itself.
NTSTATUS StatusFromErrno(int Error) {
  switch (Error) {
    case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
    case ENOTEMPTY: return STATUS_DIRECTORY_NOT_EMPTY;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return STATUS_DISK_FULL;
    case ENAMETOOLONG: return STATUS_NAME_TOO_LONG;
    case EROFS: return STATUS_MEDIA_WRITE_PROTECTED;
    case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    case EINVAL: return STATUS_INVALID_PARAMETER;
    case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
    case EIO: return STATUS_IO_DEVICE_ERROR;
    case ETXTBSY: return STATUS_SHARING_VIOLATION;  // a running program's image, asked for writing
    default: return STATUS_ACCESS_DENIED;  // ELOOP (a host link), EACCES, EPERM ...
  }
}

// Works on one UTF-16 unit at a time, so the length never changes; FindEntry relies on this when
// it compares sizes first.
std::u16string UpcaseFileName(const std::u16string& S) {
  std::u16string r(S);
  for (auto& c : r) c = RtlUpcaseUnicodeChar(c);
  return r;
}

NTSTATUS CheckComponent(const std::u16string& Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return STATUS_OBJECT_NAME_INVALID;
  if (Name.size() > 255) return STATUS_OBJECT_NAME_INVALID;
  for (char16_t c : Name) {
    // This includes the zero character, which would end the host name early.
    if (c < 0x20) return STATUS_OBJECT_NAME_INVALID;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*': case u'/':
      case u'\\':
        return STATUS_OBJECT_NAME_INVALID;
      default:
        break;
    }
  }
  // The host limit counts bytes, not characters: 100 characters of three bytes each pass the test
  // above but make 300 bytes, over a NAME_MAX of 255.
  if (Narrow(Name).size() > NAME_MAX) return STATUS_NAME_TOO_LONG;
  return STATUS_SUCCESS;
}

namespace {

// Case-insensitive prefix test that ends at a separator or at the end of the name.
bool TakePrefix(const std::u16string& Path, const std::u16string& Prefix, size_t* Rest) {
  // Prefix must be given in upper case, as only Path is converted. "\SystemRoot\a" matches with
  // Rest 11, while "\SystemRootX" is refused because no separator follows. Rest is written only on
  // a match.
  if (Path.size() < Prefix.size()) return false;
  if (UpcaseFileName(Path.substr(0, Prefix.size())) != Prefix) return false;
  if (Path.size() > Prefix.size() && Path[Prefix.size()] != u'\\') return false;
  *Rest = Prefix.size();
  return true;
}

NTSTATUS SplitComponents(const std::u16string& Path, size_t Pos, Route* Out) {
  while (Pos < Path.size()) {
    if (Path[Pos] == u'\\') ++Pos;
    if (Pos == Path.size()) {
      Out->TrailingSlash = true;
      break;
    }
    size_t end = Path.find(u'\\', Pos);
    if (end == std::u16string::npos) end = Path.size();
    std::u16string part = Path.substr(Pos, end - Pos);
    NTSTATUS s = CheckComponent(part);
    if (!NT_SUCCESS(s)) return s;
    Out->Parts.push_back(std::move(part));
    Pos = end;
  }
  if (Out->TrailingSlash && Out->Parts.empty()) Out->TrailingSlash = false;  // "C:\" itself
  return STATUS_SUCCESS;
}

NTSTATUS OpenDriveC(HostFd* Out) {
  const char* driveC = NtMachineDriveC();
  if (!driveC) return STATUS_OBJECT_PATH_NOT_FOUND;
  int fd = ::open(driveC, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
  *Out = HostFd(fd);
  return STATUS_SUCCESS;
}

// A directory handle given as RootDirectory: its own descriptor, duplicated.
NTSTATUS OpenRootDirectory(HANDLE Root, HostFd* Out) {
  // The reference keeps the handle's object in use until the descriptor has been copied; the copy
  // then stays valid if the handle is closed.
  FileRef ref;
  NTSTATUS s = ref.Open(Root, 0);
  if (!NT_SUCCESS(s)) return s;
  std::lock_guard<std::mutex> g(FilesLock());
  if (!ref->Node) return STATUS_INVALID_HANDLE;
  if (!ref->Node->Directory) return STATUS_INVALID_PARAMETER;
  int fd = ::fcntl(ref->Fd.Get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  *Out = HostFd(fd);
  return STATUS_SUCCESS;
}

// Whether drive C: (its names or the system root) serves the name; *Rest is where its
// components start.
bool HostServedPrefix(const std::u16string& Path, size_t* Rest, bool* Windows) {
  *Windows = false;
  // These three names all lead to the root of C:, so Windows stays false; only the system root
  // needs a folder put in front of its components.
  if (TakePrefix(Path, u"\\??\\C:", Rest) || TakePrefix(Path, u"\\DOSDEVICES\\C:", Rest) ||
      TakePrefix(Path, u"\\GLOBAL??\\C:", Rest))
    return true;
  *Windows = TakePrefix(Path, u"\\SYSTEMROOT", Rest);
  return *Windows;
}

}  // namespace

// True only for a well-formed full name that drive C: does not serve. Malformed names give false,
// and RouteFileName has the matching error status for them. Path is written only when the result
// is true.
bool IoManagerFileName(POBJECT_ATTRIBUTES Oa, std::u16string* Path) {
  if (!Oa || !Oa->ObjectName || Oa->RootDirectory || (Oa->ObjectName->Length & 1)) return false;
  std::u16string path = ToU16(Oa->ObjectName);
  size_t rest = 0;
  bool windows = false;
  if (path.empty() || path[0] != u'\\' || path.find(u'\0') != std::u16string::npos ||
      HostServedPrefix(path, &rest, &windows))
    return false;
  *Path = std::move(path);
  return true;
}

// Checks the form of the name before opening anything, then fills Base and Parts. Whether the
// components exist is not tested here; that is left to ResolveRoute.
NTSTATUS RouteFileName(POBJECT_ATTRIBUTES Oa, Route* Out) {
  if (!Oa || !Oa->ObjectName) return STATUS_OBJECT_NAME_INVALID;
  if (Oa->ObjectName->Length & 1) return STATUS_OBJECT_NAME_INVALID;
  std::u16string path = ToU16(Oa->ObjectName);
  for (char16_t c : path)
    if (c == 0) return STATUS_OBJECT_NAME_INVALID;
  Out->Parts.clear();
  Out->TrailingSlash = false;
  if (Oa->RootDirectory) {
    // A name relative to a directory handle must not start at the root; an empty one means the
    // directory itself and leaves Parts empty.
    if (!path.empty() && path[0] == u'\\') return STATUS_OBJECT_NAME_INVALID;
    NTSTATUS s = OpenRootDirectory(Oa->RootDirectory, &Out->Base);
    if (!NT_SUCCESS(s)) return s;
    if (path.empty()) return STATUS_SUCCESS;
    return SplitComponents(u"\\" + path, 0, Out);
  }
  if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  size_t rest = 0;
  bool windows = false;
  if (!HostServedPrefix(path, &rest, &windows)) return STATUS_OBJECT_PATH_NOT_FOUND;
  NTSTATUS s = OpenDriveC(&Out->Base);
  if (!NT_SUCCESS(s)) return s;
  // Goes in before the split, so "\SystemRoot\a" becomes WINDOWS, a. The lookup ignores case, so a
  // host folder spelled "Windows" is found too.
  if (windows) Out->Parts.push_back(u"WINDOWS");
  return SplitComponents(path, rest, Out);
}

DIR* OpenDirectoryStream(int DirFd) {
  // Opening "." again gives the stream its own read position; a duplicate would share it with
  // DirFd, and one listing would disturb another. closedir also closes this descriptor and not the
  // caller's.
  int fd = ::openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // close may change errno, and callers read it after a null result.
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return dir;
}

// The direct lookup avoids a scan and lets the exact spelling win where "a" and "A" both exist.
// Otherwise the first match in the host's directory order is taken. Links are reported as links,
// so callers must look at St before opening the entry.
bool FindEntry(int DirFd, const std::u16string& Name, std::string* HostName, struct stat* St) {
  std::string exact = Narrow(Name);
  if (::fstatat(DirFd, exact.c_str(), St, AT_SYMLINK_NOFOLLOW) == 0) {
    *HostName = exact;
    return true;
  }
  DIR* dir = OpenDirectoryStream(DirFd);
  if (!dir) return false;
  auto upper = UpcaseFileName(Name);
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    std::u16string candidate = Widen(e->d_name);
    // An entry that disappears between the listing and the stat is passed over, and the scan goes
    // on.
    if (candidate.size() == upper.size() && UpcaseFileName(candidate) == upper &&
        ::fstatat(DirFd, e->d_name, St, AT_SYMLINK_NOFOLLOW) == 0) {
      *HostName = e->d_name;
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// For a, b, c it opens a and b and leaves c as the entry name in Parent. A missing last component
// is still a success with Exists false, so the result also serves for creating or renaming to it.
// A host link in last place is not refused here but shows in St.
NTSTATUS ResolveRoute(const Route& R, Resolved* Out) {
  int dupFd = ::fcntl(R.Base.Get(), F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  HostFd dir(dupFd);
  // Written as i + 1 because size() - 1 would wrap to a huge number for an empty list.
  for (size_t i = 0; i + 1 < R.Parts.size(); ++i) {
    std::string host;
    struct stat st;
    if (!FindEntry(dir.Get(), R.Parts[i], &host, &st)) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (S_ISLNK(st.st_mode)) return STATUS_ACCESS_DENIED;
    if (!S_ISDIR(st.st_mode)) return STATUS_OBJECT_PATH_NOT_FOUND;
    // The entry may have been swapped for a link since FindEntry looked, so the open itself also
    // refuses links and anything that is not a directory.
    int next = ::openat(dir.Get(), host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
    // The assignment closes the previous folder, so only one descriptor is held however deep the
    // path goes.
    dir = HostFd(next);
  }
  if (R.Parts.empty()) {
    Out->IsBase = true;
    Out->Exists = ::fstat(dir.Get(), &Out->St) == 0;
    Out->Name = ".";
  } else {
    Out->IsBase = false;
    Out->Exists = FindEntry(dir.Get(), R.Parts.back(), &Out->Name, &Out->St);
    // A new entry takes the spelling the caller asked for, whereas an existing one keeps the
    // spelling on disk.
    if (!Out->Exists) Out->Name = Narrow(R.Parts.back());
  }
  Out->Parent = std::move(dir);
  return STATUS_SUCCESS;
}

}  // namespace nt::hostfs
