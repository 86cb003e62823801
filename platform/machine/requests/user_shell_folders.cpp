/*
 * Fills in a user's shell folder values from the table in profile_folders, at most once per
 * account for the life of the process. A static set, shared by all calls, remembers the accounts
 * already handled.
 */
#include "requests/user_shell_folders.h"

#include <shared/profile_folders.h>

#include <mutex>
#include <set>

#include "boot/registry_key.h"

namespace {

std::u16string Widened(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

}  // namespace

void LayOutUserShellFolders(const std::u16string& UserKey, const std::string& Account) {
  static std::mutex lock;
  static std::set<std::string> laidOut;  // guarded by lock
  {
    std::lock_guard<std::mutex> g(lock);
    // insert reports false in second for an account already in the set.
    if (!laidOut.insert(Account).second) return;
  }
  auto key = RegistryKey::Create(UserKey + u"\\" + Widened(profile_folders::kShellFoldersKey));
  if (!key) return;
  const std::string profile = std::string(profile_folders::kProfilesFolder) + "\\" + Account + "\\";
  for (const profile_folders::UserFolder& f : profile_folders::kUserFolders) {
    const std::u16string name = Widened(f.ValueName);
    // Only a value that cannot be read is written, which keeps one a program has set.
    if (!key->String(name)) key->SetString(name, Widened(profile + f.Path));
  }
}
