// Work left for the next restart: deletions and replacements of files in use. On NT it goes
// on the Session Manager's PendingFileRenameOperations (pairs of a source and a target, an
// empty target deleting the source); on Windows 9x into the [Rename] section of wininit.ini.
// Entries are matched by whole path, long or short, never by a part of one: another program's
// pending rename of a file whose name merely contains ours stays.
#include <common/profile.h>
#include <common/registry.h>
#include <strings.h>

#include <string>
#include <vector>

#include "engine_text.h"
#include "setup/setup_engine.h"

namespace {

constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingRenames[] = "PendingFileRenameOperations";
constexpr char kWininit[] = "wininit.ini";
constexpr char kRenameSection[] = "Rename";
constexpr char kDeleteKey[] = "NUL";
// More than this in the list is taken for a damaged value and left alone.
constexpr DWORD kPendingListLimit = 1u << 20;
// A [Rename] key repeated more often than this is taken for a damaged file.
constexpr int kMaxRenameLines = 10;
constexpr char kNtPrefix[] = "\\??\\";
constexpr char kReplaceMark = '!';

struct PendingPair {
  std::string Source, Target;
};

// The list as pairs; false when it cannot be read as one.
bool ReadPending(std::vector<PendingPair>* Pairs) {
  Pairs->clear();
  std::vector<char> data(kPendingListLimit);
  DWORD type = 0, size = 0;
  if (!RegistryReadValue(kSessionManager, kPendingRenames, data.data(), kPendingListLimit, &type, &size,
                         HKEY_LOCAL_MACHINE))
    return true;  // none pending
  if (type != REG_MULTI_SZ) return false;
  std::vector<std::string> strings;
  for (DWORD at = 0; at < size;) {
    DWORD end = at;
    while (end < size && data[end]) ++end;
    strings.emplace_back(data.data() + at, end - at);
    at = end + 1;
  }
  // The list's closing zero reads as one more empty string.
  if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
  for (size_t i = 0; i + 1 < strings.size(); i += 2) Pairs->push_back({strings[i], strings[i + 1]});
  return true;
}

bool WritePending(const std::vector<PendingPair>& Pairs) {
  if (Pairs.empty()) {
    RegistryRemoveValue(kSessionManager, kPendingRenames, HKEY_LOCAL_MACHINE);
    return true;
  }
  std::string data;
  for (const auto& p : Pairs) {
    data.append(p.Source.c_str(), p.Source.size() + 1);
    data.append(p.Target.c_str(), p.Target.size() + 1);
  }
  data.push_back('\0');
  return RegistryWriteValue(kSessionManager, kPendingRenames, REG_MULTI_SZ, data.data(),
                            static_cast<DWORD>(data.size()), HKEY_LOCAL_MACHINE);
}

// The DOS path a list entry names: its "\??\" and replace mark taken off.
std::string DosName(std::string Entry) {
  if (!Entry.empty() && Entry[0] == kReplaceMark) Entry.erase(0, 1);
  if (Entry.rfind(kNtPrefix, 0) == 0) Entry.erase(0, sizeof kNtPrefix - 1);
  return Entry;
}

// True when Entry names the file Long (or its short form Short), as a whole path in any case.
bool Names(const std::string& Entry, const std::string& Long, const std::string& Short) {
  if (Entry.empty()) return false;
  const std::string name = DosName(Entry);
  return strcasecmp(name.c_str(), Long.c_str()) == 0 || strcasecmp(name.c_str(), Short.c_str()) == 0;
}

// Takes the pairs Matches picks out of the list (each handed to Removed first) and rewrites it
// when any went.
template <typename Match, typename Removal>
void RemovePendingPairs(Match Matches, Removal Removed) {
  std::vector<PendingPair> pairs;
  if (!ReadPending(&pairs)) return;
  const size_t before = pairs.size();
  std::erase_if(pairs, [&](const PendingPair& p) {
    if (!Matches(p)) return false;
    Removed(p);
    return true;
  });
  if (pairs.size() != before) WritePending(pairs);
}

}  // namespace

std::string SetupEngine::WininitPath() {
  char path[kSetupPathSize];
  return BuildFilePath(kFolderWindows, kWininit, nullptr, path, sizeof path);
}

bool SetupEngine::ScheduleDeletion(LPCSTR Path) {
  if (Nt()) return MoveFileExA(Path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  const std::string wininit = WininitPath();
  const std::string shortPath = setup::ShortPath(Path);
  return ProfileReplaceString(wininit.c_str(), kRenameSection, kDeleteKey, shortPath.c_str(), shortPath.c_str());
}

bool SetupEngine::ScheduleReplacement(LPCSTR Target, LPCSTR Source) {
  if (Nt()) return MoveFileExA(Source, Target, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
  const std::string wininit = WininitPath();
  return ProfileSetString(wininit.c_str(), kRenameSection, setup::ShortPath(Target).c_str(),
                          setup::ShortPath(Source).c_str());
}

void SetupEngine::CancelPendingRenamesTo(LPCSTR Path) {
  const std::string longPath = Path, shortPath = setup::ShortPath(Path);
  const std::string wininit = WininitPath();
  for (int i = 0; i < kMaxRenameLines; ++i) {
    char source[kSetupPathSize];
    if (!ProfileGetString(wininit.c_str(), kRenameSection, shortPath.c_str(), source, sizeof source)) break;
    ProfileDeleteKey(wininit.c_str(), kRenameSection, shortPath.c_str());
    DeleteFileA(source);
  }
  RemovePendingPairs([&](const PendingPair& p) { return Names(p.Target, longPath, shortPath); },
                     [](const PendingPair& p) { DeleteFileA(DosName(p.Source).c_str()); });
}

void SetupEngine::CancelPendingDeleteOf(LPCSTR Path) {
  const std::string longPath = Path, shortPath = setup::ShortPath(Path);
  const std::string wininit = WininitPath();
  // The line whose value is this path, and no other.
  for (int i = 0; i < kMaxRenameLines; ++i) {
    char value[kSetupPathSize];
    if (!ProfileFindString(wininit.c_str(), kRenameSection, kDeleteKey, shortPath.c_str(), value, sizeof value)) break;
    if (strcasecmp(value, shortPath.c_str()) != 0) break;
    ProfileReadWrite(wininit.c_str(), kRenameSection, kDeleteKey, shortPath.c_str(), nullptr, 0);  // deletes the line
  }
  RemovePendingPairs([&](const PendingPair& p) { return p.Target.empty() && Names(p.Source, longPath, shortPath); },
                     [](const PendingPair&) {});
}

bool SetupEngine::IsPendingRemoval(LPCSTR Path) {
  const std::string longPath = Path, shortPath = setup::ShortPath(Path);
  if (!Nt()) {
    const std::string wininit = WininitPath();
    char value[kSetupPathSize];
    return !ProfileGetString(wininit.c_str(), kRenameSection, shortPath.c_str(), nullptr, 0) &&
           ProfileFindString(wininit.c_str(), kRenameSection, kDeleteKey, shortPath.c_str(), value, sizeof value) &&
           strcasecmp(value, shortPath.c_str()) == 0;
  }
  std::vector<PendingPair> pairs;
  if (!ReadPending(&pairs)) return false;
  bool deleted = false, replaced = false;
  for (const auto& p : pairs) {
    if (p.Target.empty() && Names(p.Source, longPath, shortPath)) deleted = true;
    if (Names(p.Target, longPath, shortPath)) replaced = true;
  }
  return deleted && !replaced;
}
