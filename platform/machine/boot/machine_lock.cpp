#include "boot/machine_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

MachineLock::~MachineLock() { Release(); }

void MachineLock::Release() {
  if (Fd_ < 0) return;
  if (Held_) (void)!ftruncate(Fd_, 0);  // no process named once it has gone
  close(Fd_);                           // releases the lock
  Fd_ = -1;
  Held_ = false;
}

bool MachineLock::Take(const std::string& MachineFolder, std::string* Error, bool* HeldByAnother) {
  *HeldByAnother = false;
  if (mkdir(MachineFolder.c_str(), 0755) != 0 && errno != EEXIST) {
    *Error = "cannot make the machine folder " + MachineFolder + ": " + std::strerror(errno);
    return false;
  }
  const std::string path = MachineFolder + "/host.lock";
  Fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file that is there already locks as well when it is only readable (a read-only
  // machine still gets one host at a time; its saves report their own failures).
  if (Fd_ < 0 && (errno == EACCES || errno == EROFS)) {
    const int refused = errno;
    Fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd_ < 0 && errno == ENOENT) errno = refused;  // it could not be made: say why
  }
  if (Fd_ < 0) {
    *Error = "cannot take " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
    *HeldByAnother = errno == EWOULDBLOCK;
    *Error = *HeldByAnother ? "another host serves " + MachineFolder + " (it holds host.lock)"
                            : "cannot take " + path + ": " + std::strerror(errno);
    Release();
    return false;
  }
  Held_ = true;
  // Whose it is, for whoever waits for the host to go; a read-only file just stays as it was.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(Fd_, 0) == 0) (void)!pwrite(Fd_, pid.data(), pid.size(), 0);
  return true;
}
