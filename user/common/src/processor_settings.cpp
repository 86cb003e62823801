/*
 * Answers questions about the program's settings from the registry and from files in the
 * application folder, which GetAppPath looks up. The forced read-only state and the search for
 * incompatible applications are worked out once and cached under gCacheLock until
 * ResetProcessorSettings; the other answers are read afresh on each call.
 */
#include "common/processor_settings.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "common/profile.h"
#include "common/registry.h"

namespace {

constexpr char kAllSection[] = "All";
constexpr char kIncompatibleSection[] = "[IncompatibleAppUninstall]";
// This application counts only when its uninstall key also has a version.
constexpr char kVersionedApp[] = "{644F9DBE-CEDB-45AF-ACB8-E26692B74F62}";

enum class Known { No, Yes, NotYet };
std::mutex gCacheLock;
Known gForceReadOnly = Known::NotYet;  // guarded by gCacheLock
Known gIncompatible = Known::NotYet;   // guarded by gCacheLock

std::string AppFolderFile(const char* Name) {
  char folder[MAX_PATH];
  if (!GetAppPath(folder)) return "";
  // No separator is added, so it has to come from the stored path or from Name.
  return std::string(folder) + Name;
}

std::string Trimmed(const std::string& Line) {
  const size_t first = Line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return Line.substr(first, Line.find_last_not_of(" \t\r") - first + 1);
}

bool AppInstalled(const std::string& Name) {
  const std::string key = kUninstallKey + Name;
  if (!RegistryKeyExists(key.c_str(), HKEY_LOCAL_MACHINE)) return false;
  return Name != kVersionedApp || RegistryValueExists(key.c_str(), "Version", HKEY_LOCAL_MACHINE);
}

// Walks the section's lines and stops at the first installed application. A missing file loads as
// an empty text and so lists none.
bool AnyIncompatibleApp() {
  const std::string file = AppFolderFile(kSetupOptionsFile);
  std::string text;
  bool scrambled = false;
  if (file.empty() || !LoadProfileFile(file.c_str(), &text, &scrambled, false)) return false;
  std::istringstream lines(text);
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    const std::string entry = Trimmed(line);
    // Headers are matched at the very start of the raw line, by prefix; an entry is trimmed, which
    // also removes the "\r" that getline leaves.
    if (line.rfind(kIncompatibleSection, 0) == 0) {
      inSection = true;
    } else if (line.rfind("[", 0) == 0) {
      inSection = false;
    } else if (inSection && !entry.empty() && line[0] != ';' && AppInstalled(entry)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Path must hold MAX_PATH bytes; the older key is asked when the first gives no text.
BOOL GetAppPath(LPSTR Path) {
  if (!Path) return FALSE;
  return RegistryReadString(kComponentKey, "AppPath", Path, MAX_PATH, HKEY_LOCAL_MACHINE) ||
         RegistryReadString(kOlderComponentKey, "AppPath", Path, MAX_PATH, HKEY_LOCAL_MACHINE);
}

// Out must hold kKcfValueSize bytes. An empty value counts as missing.
BOOL ReadPconfigString(LPCSTR Key, LPSTR Out, LPCSTR Section) {
  if (!Out) return FALSE;
  Out[0] = '\0';
  const std::string file = AppFolderFile(kPconfigFile);
  if (file.empty()) return FALSE;
  return KcfGetProfileString(file.c_str(), Section ? Section : kAllSection, Key, Out) && Out[0] != '\0';
}

// The value's presence decides, whatever its data; a later change goes unseen until the reset.
BOOL ForceReadOnly() {
  std::lock_guard<std::mutex> hold(gCacheLock);
  if (gForceReadOnly == Known::NotYet)
    gForceReadOnly = RegistryValueExists(kComponentKey, "ForceRO", HKEY_CURRENT_USER) ? Known::Yes : Known::No;
  return gForceReadOnly == Known::Yes;
}

BOOL IncompatibleAppInstalled() {
  // Held during the file scan too, so a second thread waits for the answer instead of scanning
  // again.
  std::lock_guard<std::mutex> hold(gCacheLock);
  if (gIncompatible == Known::NotYet) gIncompatible = AnyIncompatibleApp() ? Known::Yes : Known::No;
  return gIncompatible == Known::Yes;
}

// One reason is enough: no fence value, forced read-only or an incompatible application. The
// fence's text itself is not looked at.
BOOL AvailabilityChecksOff() {
  char fence[kKcfValueSize];
  return !ReadPconfigString("DeviceFence1", fence, "ZEV") || ForceReadOnly() || IncompatibleAppInstalled();
}

// On unless the value begins with '0': a missing value and "1" give TRUE, "0" and "01" give FALSE.
BOOL PnpSupported() {
  char value[kKcfValueSize];
  return !ReadPconfigString("PnpSupport", value, nullptr) || value[0] != '0';
}

BOOL WriteIniInt(LPCSTR Section, LPCSTR Key, int Number, LPCSTR File) {
  // The longest number, -2147483648, takes 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", Number);
  return ProfileSetString(File, Section, Key, text);
}

void ResetProcessorSettings() {
  std::lock_guard<std::mutex> hold(gCacheLock);
  gForceReadOnly = gIncompatible = Known::NotYet;
}
