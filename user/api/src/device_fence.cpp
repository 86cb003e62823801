// The device fence: whether a drive belongs to a client program, by the wildcard lists of
// drive names in the client's device profile.
#include <common/profile.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_globals.h"
#include "device_fence.h"

namespace {

constexpr size_t kDriveNameSize = 100;
constexpr size_t kFenceValueSize = 300;
constexpr int kFenceKeys = 99;
constexpr size_t kFolderListSize = 4096;
constexpr size_t kFolderPathSize = 300;
constexpr char kDeviceProfile[] = "\\pconfig.kcf";
// Room for pending alternatives of the wildcard match; past it a star takes one character.
constexpr size_t kMatchAlternatives = 50;
// Longer texts are never fence lists or drive names.
constexpr size_t kMatchInputLimit = 4096;

char Upper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

}  // namespace

bool ApiWildcardMatch(const char* Pattern, const char* Text) {
  const size_t patternLength = std::strlen(Pattern), textLength = std::strlen(Text);
  if (patternLength > kMatchInputLimit || textLength > kMatchInputLimit) return false;
  // Each pair of positions is followed once: a pair met again ends as it ended before, so the
  // match stays quadratic whatever the stars.
  std::vector<bool> seen((patternLength + 1) * (textLength + 1));
  auto firstVisit = [&](size_t P, size_t T) {
    const size_t i = P * (textLength + 1) + T;
    if (seen[i]) return false;
    seen[i] = true;
    return true;
  };
  struct Alternative {
    size_t P, T;
  };
  Alternative pending[kMatchAlternatives];
  size_t count = 0;
  pending[count++] = {0, 0};
  firstVisit(0, 0);
  while (count > 0) {
    Alternative at = pending[--count];
    for (;;) {
      const char p = Pattern[at.P], t = Text[at.T];
      if (p == '*' || t == '*') {
        // A star on either side. Facing the other side's end it matches nothing, so that
        // "*WORD*" also finds a name that ends with the word.
        const bool starInPattern = p == '*';
        if ((starInPattern ? t : p) == '\0') {
          (starInPattern ? at.P : at.T)++;
          if (!firstVisit(at.P, at.T)) break;
          continue;
        }
        if (count < kMatchAlternatives - 1) {
          // The star takes this character and goes on taking; or it matches nothing here.
          const Alternative goesOn = starInPattern ? Alternative{at.P, at.T + 1} : Alternative{at.P + 1, at.T};
          const Alternative nothing = starInPattern ? Alternative{at.P + 1, at.T} : Alternative{at.P, at.T + 1};
          for (Alternative a : {goesOn, nothing})
            if (firstVisit(a.P, a.T)) pending[count++] = a;
        }
      } else if (p == '\0' || t == '\0') {
        if (p == '\0' && t == '\0') return true;
        break;
      } else if (p != t && p != '?' && t != '?' && Upper(p) != Upper(t)) {
        break;
      }
      ++at.P;
      ++at.T;
      if (!firstVisit(at.P, at.T)) break;
    }
  }
  return false;
}

bool ApiMatchFenceList(const char* List, const char* Name) {
  bool included = false;
  const std::string list(List);
  size_t at = 0;
  while (at < list.size()) {
    if (list[at] == ',') {
      ++at;
      continue;
    }
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string pattern = list.substr(at, end - at);
    at = end;
    if (pattern[0] == '-') {
      if (included && ApiWildcardMatch(pattern.c_str() + 1, Name)) included = false;
    } else if (!included && ApiWildcardMatch(pattern.c_str(), Name)) {
      included = true;
    }
  }
  return included;
}

BOOL MekCheckDriveDeviceFence(int Letter, LPCSTR ProfilePath) {
  if (!ProfilePath) return FALSE;
  char name[kDriveNameSize];
  if (MekGetDriveName(Letter, name, sizeof name) == 0) return FALSE;
  for (char& c : name)
    if (c == '*') c = '?';
  for (int n = 1; n <= kFenceKeys; ++n) {
    char key[16], value[kFenceValueSize];
    std::snprintf(key, sizeof key, "DeviceFence%d", n);
    if (!ProfileGetString(ProfilePath, "Zev", key, value, sizeof value)) break;
    if (ApiMatchFenceList(value, name)) return TRUE;
  }
  return FALSE;
}

BOOL MekGetDriveClientFolder(int Letter, LPSTR Folder, DWORD Size) {
  std::vector<char> names(kFolderListSize);
  const DWORD n = GetPrivateProfileStringA("ClientFolders", nullptr, "", names.data(), kFolderListSize, MekGetIniFileName());
  if (n == 0) return FALSE;
  for (size_t at = 0; at < n && names[at] != '\0';) {
    const std::string folder(names.data() + at);
    at += folder.size() + 1;
    if (folder.size() + sizeof kDeviceProfile > kFolderPathSize) continue;
    if (MekCheckDriveDeviceFence(Letter, (folder + kDeviceProfile).c_str())) {
      ApiCopyOut(Folder, Size, folder.c_str(), folder.size() + 1);
      return TRUE;
    }
  }
  return FALSE;
}
