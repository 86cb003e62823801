// Image and state files of tape and disk media.
#include "media_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace storage {

ImageFile::~ImageFile() {
  if (Fd_ >= 0) close(Fd_);
}

bool ImageFile::Open(bool Create) {
  if (Fd_ >= 0) return true;
  Fd_ = open(Path_.c_str(), O_RDWR | O_CLOEXEC | (Create ? O_CREAT : 0), 0644);
  if (Fd_ < 0 && !Create && errno == EACCES) Fd_ = open(Path_.c_str(), O_RDONLY | O_CLOEXEC);
  return Fd_ >= 0;
}

bool ImageFile::Read(uint64_t Offset, uint8_t* Data, size_t Length) {
  if (!Open(false)) {
    if (errno != ENOENT) return false;
    std::memset(Data, 0, Length);  // nothing written yet
    return true;
  }
  size_t Done = 0;
  while (Done < Length) {
    ssize_t N = pread(Fd_, Data + Done, Length - Done, off_t(Offset + Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (N == 0) break;  // past the end of the sparse file: zeros
    Done += size_t(N);
  }
  std::memset(Data + Done, 0, Length - Done);
  return true;
}

bool ImageFile::Write(uint64_t Offset, const uint8_t* Data, size_t Length) {
  if (!Open(true)) return false;
  size_t Done = 0;
  while (Done < Length) {
    ssize_t N = pwrite(Fd_, Data + Done, Length - Done, off_t(Offset + Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Done += size_t(N);
  }
  return true;
}

bool ImageFile::Discard() {
  if (Fd_ >= 0) return ftruncate(Fd_, 0) == 0;
  return truncate(Path_.c_str(), 0) == 0 || errno == ENOENT;
}

void ImageFile::Sync() {
  if (Fd_ >= 0) fdatasync(Fd_);
}

const char* ImageFile::Unusable(const std::string& Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) return errno == ENOENT ? nullptr : "cannot be reached";
  return S_ISREG(St.st_mode) ? nullptr : "not a regular file";
}

bool ReadStateFile(const std::string& Path, size_t MaxBytes, std::string* Text, std::string* Error) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    *Error = Path + ": " + strerror(errno);
    return false;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || uint64_t(St.st_size) > MaxBytes) {
    close(Fd);
    *Error = Path + ": not a state file of a sensible size";
    return false;
  }
  Text->resize(size_t(St.st_size));
  size_t Done = 0;
  while (Done < Text->size()) {
    ssize_t N = read(Fd, Text->data() + Done, Text->size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += size_t(N);
  }
  close(Fd);
  Text->resize(Done);
  return true;
}

bool WriteStateFile(const std::string& Path, const std::string& Text, std::string* Error) {
  std::string Temp = Path + ".tmp";
  // Never through a link someone left at the temporary name.
  int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool Ok = Fd >= 0;
  size_t Done = 0;
  while (Ok && Done < Text.size()) {
    ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    Ok = N > 0;
    if (Ok) Done += size_t(N);
  }
  if (Fd >= 0) {
    Ok = Ok && fsync(Fd) == 0;
    Ok = (close(Fd) == 0) && Ok;
  }
  Ok = Ok && rename(Temp.c_str(), Path.c_str()) == 0;
  if (!Ok) {
    if (Error) *Error = Path + ": " + strerror(errno);
    unlink(Temp.c_str());
  }
  return Ok;
}

}  // namespace storage
