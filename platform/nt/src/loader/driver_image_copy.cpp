// A driver runs from a copy made at load time in a folder only this process can write, never
// from the file it was installed as: a driver file changed or truncated under a running system
// would otherwise pull the code out from under it (the mapped pages of a truncated file fault).
// Drivers link each other by name from their own folder, so the other drivers of the image's
// folder are copied beside it.
#include "loader/driver_image_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace nt {
namespace {

constexpr char kDriverSuffix[] = ".sys";
constexpr char kCopiesPrefix[] = ".drivers-";
constexpr size_t kCopyChunk = 1 << 20;

// The copies' folder and, within it, one subfolder per folder drivers were loaded from;
// guarded by Lock.
struct CopyFolders {
  std::mutex Lock;
  std::string Root;
  std::map<std::string, std::string> BySource;
};

CopyFolders& Folders() {
  static auto* folders = new CopyFolders;  // never destroyed: drivers may run during process exit
  return *folders;
}

// The copies go when the process does; loaded drivers keep their mappings.
void RemoveCopies() {
  CopyFolders& f = Folders();
  std::lock_guard<std::mutex> g(f.Lock);
  for (const auto& [source, folder] : f.BySource) {
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          ::unlink((folder + "/" + e->d_name).c_str());
      ::closedir(dir);
    }
    ::rmdir(folder.c_str());
  }
  if (!f.Root.empty()) ::rmdir(f.Root.c_str());
}

bool HasDriverSuffix(const std::string& Name) {
  const size_t n = sizeof(kDriverSuffix) - 1;
  return Name.size() > n && ::strcasecmp(Name.c_str() + Name.size() - n, kDriverSuffix) == 0;
}

// Copies a regular file through a temporary name, so that a copy already mapped is replaced,
// never rewritten in place.
bool CopyFile(const std::string& From, const std::string& To, std::string* Error) {
  int in = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    *Error = From + ": " + (in < 0 ? std::strerror(errno) : "not a file");
    if (in >= 0) ::close(in);
    return false;
  }
  const std::string part = To + ".part";
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0500);
  bool ok = out >= 0;
  std::vector<char> buffer(kCopyChunk);
  while (ok) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t put = 0; ok && put < got;) {
      ssize_t n = ::write(out, buffer.data() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) put += n;
    }
  }
  if (!ok) *Error = part + ": " + std::strerror(errno);
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && ok) {
    *Error = part + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && ::rename(part.c_str(), To.c_str()) != 0) {
    *Error = To + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(part.c_str());
  return ok;
}

// With the lock held: the subfolder for drivers loaded from Source, made on first use.
bool FolderFor(CopyFolders& F, const std::string& Source, std::string* Folder, std::string* Error) {
  auto it = F.BySource.find(Source);
  if (it != F.BySource.end()) {
    *Folder = it->second;
    return true;
  }
  if (F.Root.empty()) {
    // In the temporary folder, not the machine's: the machine's owner could swap a folder of
    // the machine for one of its own, while none but the host touches the host's own there.
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    RemoveAbandonedDriverCopies(base);
    // The owner's process number in the name lets a later host know the copies abandoned.
    std::string pattern = std::string(base) + "/" + kCopiesPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {  // mode 0700
      *Error = pattern + ": " + std::strerror(errno);
      return false;
    }
    F.Root = pattern;
    std::atexit(RemoveCopies);
  }
  std::string folder = F.Root + "/" + std::to_string(F.BySource.size());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    *Error = folder + ": " + std::strerror(errno);
    return false;
  }
  F.BySource[Source] = folder;
  *Folder = folder;
  return true;
}

int RemoveEntry(const char* Path, const struct stat*, int Type, FTW*) {
  if (Type == FTW_DP)
    ::rmdir(Path);
  else
    ::unlink(Path);
  return 0;
}

// The process number a copies folder's name gives, or 0 when it gives none.
pid_t OwnerOf(const char* Name) {
  const size_t n = sizeof(kCopiesPrefix) - 1;
  if (std::strncmp(Name, kCopiesPrefix, n) != 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(Name + n, &end, 10);
  return end != Name + n && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

void RemoveAbandonedDriverCopies(const std::string& Base) {
  DIR* dir = ::opendir(Base.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const pid_t owner = OwnerOf(e->d_name);
    if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = Base + "/" + e->d_name;
    struct stat st;
    // Only a folder of this account's own, never through a link.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::nftw(path.c_str(), RemoveEntry, 4, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
  ::closedir(dir);
}

bool PrivateDriverCopy(const std::string& ImagePath, std::string* CopyPath, std::string* Error) {
  const size_t slash = ImagePath.rfind('/');
  const std::string source = slash == std::string::npos ? "." : ImagePath.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? ImagePath : ImagePath.substr(slash + 1);
  if (name.empty()) {
    *Error = ImagePath + ": no file name";
    return false;
  }
  CopyFolders& f = Folders();
  std::lock_guard<std::mutex> g(f.Lock);
  std::string folder;
  if (!FolderFor(f, source, &folder, Error)) return false;
  // The image as it is now; the drivers it may link as they were when first needed (a copy in
  // use is never replaced under a loaded driver).
  if (!CopyFile(ImagePath, folder + "/" + name, Error)) return false;
  if (DIR* dir = ::opendir(source.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string sibling = e->d_name;
      struct stat st;
      if (sibling == name || !HasDriverSuffix(sibling) || ::lstat((folder + "/" + sibling).c_str(), &st) == 0)
        continue;
      std::string ignored;
      CopyFile(source + "/" + sibling, folder + "/" + sibling, &ignored);  // one it does not link may be unreadable
    }
    ::closedir(dir);
  }
  *CopyPath = folder + "/" + name;
  return true;
}

}  // namespace nt
