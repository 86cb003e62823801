// Internals of the Zw file calls over the machine's C: folder, shared by their source files.
#pragma once
#include "ob/object.h"

#include <nt/zw.h>

#include <map>
#include <mutex>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace nt::hostfs {

// A host file descriptor owned by one holder.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int Fd) : fd_(Fd) {}
  HostFd(HostFd&& o) noexcept : fd_(o.Release()) {}
  HostFd& operator=(HostFd&& o) noexcept;
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd();
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- Names ----

// Where a file name leads: a directory to start from and the components below it.
struct Route {
  HostFd Base;
  std::vector<std::u16string> Parts;
  bool TrailingSlash = false;  // the name ended in '\': it must be a directory
};

// Decides where an object name of a file call goes. Only drive C: is served here; other drives
// and devices answer STATUS_OBJECT_PATH_NOT_FOUND.
NTSTATUS RouteFileName(POBJECT_ATTRIBUTES Oa, Route* Out);
// Whether a name belongs to the I/O manager (another drive letter or a device, named in full):
// then *Path is the name.
bool IoManagerFileName(POBJECT_ATTRIBUTES Oa, std::u16string* Path);
// STATUS_SUCCESS for a component that may name a file: not empty, not "." or "..", no
// wildcards, separators or control characters, and not too long.
NTSTATUS CheckComponent(const std::u16string& Name);

// The result of walking a route, component by component, without following host links.
struct Resolved {
  HostFd Parent;     // the directory holding the last component (the base itself for no parts)
  std::string Name;  // host name of the entry, "." for the base itself
  bool Exists = false;
  bool IsBase = false;
  struct stat St = {};
};
NTSTATUS ResolveRoute(const Route& R, Resolved* Out);
// Finds Name in a directory: the exact spelling first, else any spelling that differs in case.
bool FindEntry(int DirFd, const std::u16string& Name, std::string* HostName, struct stat* St);

// ---- Attributes ----

// The attribute word of a file, kept in the "user.zev.attributes" extended attribute (the
// host has no hidden/system/archive bits). READONLY is mirrored in the owner's write bit so
// that it survives on file systems without extended attributes.
ULONG ReadAttributes(int Fd, const struct stat& St);
void WriteAttributes(int Fd, const struct stat& St, ULONG Attributes);

LONGLONG NtTimeOf(const struct timespec& T);
struct timespec TimespecOf(LONGLONG NtTime);

// ---- Open files ----

// One per host file with open handles: share access and the pending delete are per file.
struct FileNode {
  dev_t Dev = 0;
  ino_t Ino = 0;
  HostFd Parent;  // where it lives now, for delete and rename
  std::string Name;
  bool Directory = false;
  bool DeletePending = false;
  ULONG Handles = 0;
  ULONG OpenCount = 0, Readers = 0, Writers = 0, Deleters = 0;
  ULONG SharedRead = 0, SharedWrite = 0, SharedDelete = 0;
};

struct DirEntry {
  std::u16string Name;
  std::string HostName;
};

// Body of a file handle's object.
struct HostFile {
  FileNode* Node = nullptr;  // null once the handle is closed
  HostFd Fd;
  ACCESS_MASK Access = 0;
  bool ShareCounted = false;
  ULONG ShareAccess = 0;
  bool Synchronous = false;
  bool DeleteOnClose = false;
  std::mutex IoLock;  // one synchronous request at a time, as the current position needs
  LONGLONG Position = 0;
  // Directory listing in progress.
  bool Listing = false;
  std::vector<DirEntry> Entries;
  size_t NextEntry = 0;
};

extern ObjectType HostFileObjectType;

// Guards the node table and every node.
std::mutex& FilesLock();
// With FilesLock held: the node of an open file, if any.
FileNode* FindNode(dev_t Dev, ino_t Ino);

// A file handle in use for one call.
class FileRef {
 public:
  ~FileRef();
  // Looks the handle up and checks that all of Needed was granted.
  NTSTATUS Open(HANDLE Handle, ACCESS_MASK Needed);
  HostFile* operator->() const { return file_; }
  HostFile* Get() const { return file_; }
  ACCESS_MASK Granted() const { return granted_; }

 private:
  HostFile* file_ = nullptr;
  ACCESS_MASK granted_ = 0;
};

NTSTATUS StatusFromErrno(int Error);
// True when the directory has entries other than "." and "..".
bool DirectoryHasEntries(int DirFd);
// A directory stream of its own over DirFd (the descriptor stays the caller's); null with errno
// set when it cannot be opened. Close it with closedir.
DIR* OpenDirectoryStream(int DirFd);
// Entries of a directory (without "." and ".."), host links and special files left out.
NTSTATUS ListDirectory(int DirFd, std::vector<DirEntry>* Out);
std::u16string UpcaseFileName(const std::u16string& S);

}  // namespace nt::hostfs
