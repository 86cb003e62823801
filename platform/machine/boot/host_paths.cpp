/*
 * Turns names on the machine's C: drive into host paths, and makes the drivers and temporary
 * folders when they are missing. Both jobs go through Resolve, which walks down from the C: folder
 * one component at a time and ignores case, as Windows does. Folders made here get explicit modes
 * and then go to the machine's owner.
 */
#include "boot/host_paths.h"

#include <nt/machine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "ob/object.h"

namespace fs = std::filesystem;

fs::path HostProgramFolder() {
  char buffer[4096];
  // readlink writes no terminator, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return fs::current_path();
  buffer[n] = 0;
  return fs::path(buffer).parent_path();
}

static bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Follows Components below Base, matching each one without regard to case.
static fs::path Resolve(fs::path base, const std::vector<std::string>& components) {
  for (const auto& c : components) {
    // Refusing ".." keeps the walk from climbing out of the base folder by name.
    if (c.empty() || c == "." || c == "..") return {};
    fs::path exact = base / c;
    // The exact spelling wins; the folder is listed only when it is absent.
    if (fs::exists(exact)) {
      base = exact;
      continue;
    }
    fs::path found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec))
      if (SameNoCase(entry.path().filename().string(), c)) found = entry.path();
    if (found.empty()) return {};
    base = found;
  }
  return base;
}

void GiveToMachineOwner(const fs::path& Path) {
  const char* folder = NtMachineFolder();
  struct stat owner;
  // Only the superuser can give files away, and a folder that root owns needs no change.
  if (!folder || geteuid() != 0 || ::stat(folder, &owner) != 0 || owner.st_uid == 0) return;
  (void)::lchown(Path.c_str(), owner.st_uid, owner.st_gid);
}

fs::path MachineDriversFolder() {
  fs::path c = NtMachineDriveC();
  fs::path drivers = Resolve(c, {"WINDOWS", "system32", "drivers"});
  if (drivers.empty()) {
    drivers = Resolve(c, {"WINDOWS", "system32"}) / "drivers";
    // Where the host loads drivers from: writable by its owner only, whatever the umask.
    std::error_code ec;
    // True only when a folder was made, so an existing one keeps its modes and owner.
    if (fs::create_directories(drivers, ec)) {
      fs::permissions(drivers, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec, ec);
      GiveToMachineOwner(drivers);
    }
  }
  return drivers;
}

fs::path MachineTempFolder() {
  fs::path c = NtMachineDriveC();
  fs::path temp = Resolve(c, {"WINDOWS", "Temp"});
  if (temp.empty()) {
    temp = Resolve(c, {"WINDOWS"}) / "Temp";
    // Every account of the machine makes its temporary files here; each removes only its own.
    std::error_code ec;
    if (fs::create_directories(temp, ec)) {
      // The sticky bit limits deletion to a file's owner, although every account may write here.
      fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit, ec);
      GiveToMachineOwner(temp);
    }
  }
  return temp;
}

fs::path ImagePathToHost(const std::u16string& imagePath) {
  std::string path = nt::Narrow(imagePath);
  std::vector<std::string> components;
  auto upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  size_t start = 0;
  if (upper.rfind("\\SYSTEMROOT\\", 0) == 0) {
    components.push_back("WINDOWS");
    // The length of "\SYSTEMROOT\"; the 7 and 3 below likewise skip their prefixes.
    start = 12;
  } else if (upper.rfind("\\??\\C:\\", 0) == 0) {
    start = 7;
  } else if (upper.rfind("C:\\", 0) == 0) {
    start = 3;
  } else if (!path.empty() && path[0] != '\\') {
    components.push_back("WINDOWS");  // relative to the system root, as the loader takes it
  } else {
    return {};
  }
  // For "C:\a\b", i starts at 3 and yields "a", then at 5 yields "b", and ends at 7. A trailing
  // backslash yields an empty last component, which Resolve refuses.
  for (size_t i = start; i <= path.size();) {
    size_t end = path.find('\\', i);
    if (end == std::string::npos) end = path.size();
    components.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return Resolve(NtMachineDriveC(), components);
}
