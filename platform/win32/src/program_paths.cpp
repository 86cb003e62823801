/*
 * Translates between drive C paths and host files under the machine folder, and finds program
 * files by name. HostPathOf matches each part of a path against the real folder entries, since the
 * host may tell case apart, while DosPathOf only rewrites text. Results are not cached, so a
 * changed variable or folder shows in the next call.
 */
#include "program_paths.h"

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace win32 {
namespace {

std::string DriveC() { return MachineFolder() + "/drive_c"; }

// The entry of Folder named Name ignoring case (the exact name first); empty when none.
std::string EntryIgnoringCase(const fs::path& Folder, const std::string& Name) {
  std::error_code ec;
  // Where entries differ only in case, the exact spelling wins; otherwise the first match in
  // listing order, which is unspecified, is taken.
  if (fs::exists(Folder / Name, ec)) return Name;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (strcasecmp(entry.c_str(), Name.c_str()) == 0) return entry;
  }
  return {};
}

bool IsBareName(const std::string& Name) {
  return !Name.empty() && Name.find_first_of("\\/:") == std::string::npos && Name != "." && Name != "..";
}

bool FindIn(const fs::path& Folder, const std::string& Name, std::string* HostPath) {
  const std::string entry = EntryIgnoringCase(Folder, Name);
  std::error_code ec;
  if (entry.empty() || !fs::is_regular_file(Folder / entry, ec)) return false;
  *HostPath = (Folder / entry).string();
  return true;
}

}  // namespace

std::string MachineFolder() {
  const char* env = std::getenv("ZEV_MACHINE");
  std::error_code ec;
  // A relative setting, or the default, is taken from the current folder at the time of the call.
  // CreateProcessA passes on this absolute form, so a child started in another folder still finds
  // the same machine.
  return fs::absolute(env && *env ? env : "machine", ec).lexically_normal().string();
}

std::string OwnProgramFile() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

bool HostPathOf(const std::string& DosPath, std::string* HostPath) {
  if (DosPath.size() < 3 || (DosPath[0] != 'C' && DosPath[0] != 'c') || DosPath[1] != ':' ||
      (DosPath[2] != '\\' && DosPath[2] != '/'))
    return false;
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the end, where a made-up backslash closes the last part.
  for (size_t i = 3; i <= DosPath.size(); ++i) {
    const char c = i < DosPath.size() ? DosPath[i] : '\\';
    if (c != '\\' && c != '/') {
      part.push_back(c);
      continue;
    }
    // Resolved on the text before any folder is looked up: "C:\a\..\b" becomes just "b" even if
    // "a" does not exist, and "C:\.." is refused.
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  fs::path at = DriveC();
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string entry = EntryIgnoringCase(at, parts[i]);
    // The last part may name a file still to be made.
    if (entry.empty() && i + 1 < parts.size()) return false;
    at /= entry.empty() ? parts[i] : entry;
  }
  *HostPath = at.string();
  return true;
}

std::string DosPathOf(const std::string& HostPath) {
  // The trailing slash keeps a sibling such as "drive_c2" from matching.
  const std::string driveC = DriveC() + "/";
  if (HostPath.compare(0, driveC.size(), driveC) != 0) return HostPath;
  std::string dos = "C:\\" + HostPath.substr(driveC.size());
  for (char& c : dos)
    if (c == '/') c = '\\';
  return dos;
}

bool FindModuleFile(const std::string& Name, std::string* HostPath) {
  std::error_code ec;
  if (!Name.empty() && Name[0] == '/') {
    if (!fs::is_regular_file(Name, ec)) return false;
    *HostPath = Name;
    return true;
  }
  std::string path;
  if (HostPathOf(Name, &path)) {
    if (!fs::is_regular_file(path, ec)) return false;
    *HostPath = path;
    return true;
  }
  // A relative path with folders in it would be taken from the current folder: refused.
  if (!IsBareName(Name)) return false;
  // The program's own folder is searched before system32, so a file there hides a system one of
  // the same name.
  return FindIn(fs::path(OwnProgramFile()).parent_path(), Name, HostPath) ||
         FindIn(fs::path(DriveC()) / "WINDOWS" / "system32", Name, HostPath);
}

}  // namespace win32
