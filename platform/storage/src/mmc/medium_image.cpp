// A medium's files: the sparse raw image of 2048-byte blocks and the state file beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "medium_layout.h"
#include "storage/medium.h"

namespace storage {
namespace {

constexpr off_t kMaxStateFile = 4 << 20;

std::string ImagePath(const std::string& Base) { return Base + ".img"; }
std::string StatePath(const std::string& Base) { return Base + ".state"; }

bool ReadWholeFile(const std::string& Path, std::string* Text, std::string* Error) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    *Error = Path + ": " + strerror(errno);
    return false;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size > kMaxStateFile) {
    close(Fd);
    *Error = Path + ": not a state file of a sensible size";
    return false;
  }
  Text->resize(static_cast<size_t>(St.st_size));
  size_t Done = 0;
  while (Done < Text->size()) {
    ssize_t N = read(Fd, Text->data() + Done, Text->size() - Done);
    if (N <= 0) break;
    Done += static_cast<size_t>(N);
  }
  close(Fd);
  Text->resize(Done);
  return true;
}

}  // namespace

Medium::~Medium() {
  if (ImageFd_ >= 0) close(ImageFd_);
}

std::unique_ptr<Medium> Medium::CreateBlank(const std::string& Base, uint16_t Profile,
                                            uint32_t Capacity, std::string* Error) {
  const ProfileInfo* Info = FindProfile(Profile);
  std::string Dummy;
  if (!Error) Error = &Dummy;
  if (!Info) {
    *Error = "unknown profile";
    return nullptr;
  }
  if (Capacity > kMaxCapacity) {
    *Error = "capacity out of range";
    return nullptr;
  }
  std::unique_ptr<Medium> M(new Medium());
  M->Base_ = Base;
  M->Info_ = Info;
  M->State_ = BlankMediumState(Profile, Capacity);
  // A fresh disc carries no old data: drop any image left by an earlier disc of that name.
  if (truncate(ImagePath(Base).c_str(), 0) != 0 && errno != ENOENT) {
    *Error = ImagePath(Base) + ": " + strerror(errno);
    return nullptr;
  }
  if (!M->SaveState(Error)) return nullptr;
  return M;
}

std::unique_ptr<Medium> Medium::Load(const std::string& Base, std::string* Error) {
  std::string Dummy;
  if (!Error) Error = &Dummy;
  std::string Text;
  if (!ReadWholeFile(StatePath(Base), &Text, Error)) return nullptr;
  std::unique_ptr<Medium> M(new Medium());
  std::string Why;
  if (!ParseMediumState(Text, &M->State_, &Why)) {
    *Error = StatePath(Base) + ": " + Why;
    return nullptr;
  }
  M->Base_ = Base;
  M->Info_ = FindProfile(M->State_.Profile);
  // The image may be missing (nothing written yet) but must not be something else.
  struct stat St;
  if (stat(ImagePath(Base).c_str(), &St) == 0 && !S_ISREG(St.st_mode)) {
    *Error = ImagePath(Base) + ": not a regular file";
    return nullptr;
  }
  return M;
}

void Medium::ChangeProfile(uint16_t Profile) {
  if (const ProfileInfo* Info = FindProfile(Profile)) {
    Info_ = Info;
    State_.Profile = Profile;
  }
}

bool Medium::OpenImage(bool Create) {
  if (ImageFd_ >= 0) return true;
  int Flags = O_RDWR | O_CLOEXEC | (Create ? O_CREAT : 0);
  ImageFd_ = open(ImagePath(Base_).c_str(), Flags, 0644);
  if (ImageFd_ < 0 && !Create && errno == EACCES)
    ImageFd_ = open(ImagePath(Base_).c_str(), O_RDONLY | O_CLOEXEC);
  return ImageFd_ >= 0;
}

bool Medium::ReadBlocks(uint32_t Lba, uint32_t Count, uint8_t* Data) {
  size_t Length = size_t(Count) * kBlockSize;
  if (!OpenImage(false)) {
    if (errno != ENOENT) return false;
    memset(Data, 0, Length);  // nothing written yet
    return true;
  }
  off_t Offset = off_t(Lba) * kBlockSize;
  size_t Done = 0;
  while (Done < Length) {
    ssize_t N = pread(ImageFd_, Data + Done, Length - Done, Offset + off_t(Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (N == 0) break;  // past the end of the sparse file: zeros
    Done += size_t(N);
  }
  memset(Data + Done, 0, Length - Done);
  return true;
}

bool Medium::WriteBlocks(uint32_t Lba, uint32_t Count, const uint8_t* Data) {
  if (!OpenImage(true)) return false;
  size_t Length = size_t(Count) * kBlockSize;
  off_t Offset = off_t(Lba) * kBlockSize;
  size_t Done = 0;
  while (Done < Length) {
    ssize_t N = pwrite(ImageFd_, Data + Done, Length - Done, Offset + off_t(Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Done += size_t(N);
  }
  return true;
}

bool Medium::DiscardImage() {
  if (ImageFd_ >= 0) return ftruncate(ImageFd_, 0) == 0;
  return truncate(ImagePath(Base_).c_str(), 0) == 0 || errno == ENOENT;
}

bool Medium::SaveState(std::string* Error) {
  std::string Text = FormatMediumState(State_);
  std::string Final = StatePath(Base_);
  std::string Temp = Final + ".tmp";
  int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool Ok = Fd >= 0;
  size_t Done = 0;
  while (Ok && Done < Text.size()) {
    ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    Ok = N > 0;
    if (Ok) Done += size_t(N);
  }
  if (Fd >= 0) {
    // The image must reach the disc before a state that describes it.
    if (ImageFd_ >= 0) fdatasync(ImageFd_);
    Ok = Ok && fsync(Fd) == 0;
    Ok = (close(Fd) == 0) && Ok;
  }
  Ok = Ok && rename(Temp.c_str(), Final.c_str()) == 0;
  if (!Ok) {
    if (Error) *Error = Final + ": " + strerror(errno);
    unlink(Temp.c_str());
  }
  return Ok;
}

}  // namespace storage
