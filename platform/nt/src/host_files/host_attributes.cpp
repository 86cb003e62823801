// File attribute words and times of host files.
//
// The attribute word lives in an extended attribute of the file itself rather than in a side
// table: it then follows the file through renames and host copies with no bookkeeping, and the
// machine folder's file systems (ext4, tmpfs) support user attributes.
#include "host_files/host_file.h"

#include <cstdio>
#include <sys/xattr.h>

namespace nt::hostfs {

namespace {
constexpr char kAttributeName[] = "user.zev.attributes";
constexpr ULONG kStoredFlags = FILE_ATTRIBUTE_VALID_SET_FLAGS & ~FILE_ATTRIBUTE_NORMAL;
constexpr LONGLONG kUnixEpochSeconds = 11644473600LL;  // 1601 to 1970
}  // namespace

ULONG ReadAttributes(int Fd, const struct stat& St) {
  bool directory = S_ISDIR(St.st_mode);
  ULONG a;
  char text[16] = {};
  ssize_t n = ::fgetxattr(Fd, kAttributeName, text, sizeof text - 1);
  unsigned value = 0;
  if (n > 0 && std::sscanf(text, "%x", &value) == 1) {
    a = value & kStoredFlags;
  } else {
    a = directory ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!directory && !(St.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (directory) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

void WriteAttributes(int Fd, const struct stat& St, ULONG Attributes) {
  ULONG stored = Attributes & kStoredFlags;
  char text[16];
  int n = std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(stored));
  ::fsetxattr(Fd, kAttributeName, text, static_cast<size_t>(n), 0);  // mode bits still carry READONLY
  if (!S_ISDIR(St.st_mode)) {
    mode_t mode = St.st_mode & 07777;
    mode = (stored & FILE_ATTRIBUTE_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (mode != (St.st_mode & 07777)) ::fchmod(Fd, mode);
  }
}

LONGLONG NtTimeOf(const struct timespec& T) {
  return (static_cast<LONGLONG>(T.tv_sec) + kUnixEpochSeconds) * 10000000LL + T.tv_nsec / 100;
}

struct timespec TimespecOf(LONGLONG NtTime) {
  struct timespec t;
  LONGLONG seconds = NtTime / 10000000LL - kUnixEpochSeconds;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(NtTime % 10000000LL) * 100;
  return t;
}

}  // namespace nt::hostfs
