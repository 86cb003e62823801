/*
 * Renames the registry file, within its folder, to the first free name made from the local time.
 * The contents are neither copied nor changed.
 */
#include "boot/registry_aside.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Copies made in one second get a number after the time; this many are tried.
constexpr int kMaxCopiesPerSecond = 100;

}  // namespace

bool MoveRegistryAside(const std::string& MachineFolder, std::string* Copy, std::string* Error) {
  const std::string path = MachineFolder + "/registry.reg";
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 0; n < kMaxCopiesPerSecond; ++n) {
    // The first try has no number; the later ones end in -1, -2 and so on up to -99.
    std::string candidate = path + "." + stamp + (n ? "-" + std::to_string(n) : "");
    struct stat st;
    // The test comes first because a rename would replace an existing file; lstat also counts a
    // dangling link as taken.
    if (lstat(candidate.c_str(), &st) == 0) continue;
    if (std::rename(path.c_str(), candidate.c_str()) != 0) {
      *Error = "cannot move " + path + " aside: " + std::strerror(errno);
      return false;
    }
    *Copy = candidate;
    return true;
  }
  *Error = "cannot move " + path + " aside: too many copies made this second";
  return false;
}
