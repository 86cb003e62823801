/*
 * Takes the Session Manager's list of pending operations and hands each pair in turn to Apply,
 * which deletes, renames or skips and answers with one line of text. A pair that fails does not
 * stop the later ones. The value is deleted after the pass, failed pairs included, instead of
 * being kept for another boot.
 */
#include "boot/pending_renames.h"

#include <filesystem>

#include "boot/host_paths.h"
#include "boot/registry_key.h"
#include "ob/object.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kReplaceMark = u'!';

// A target's host path: its folder must exist; the name itself need not.
fs::path TargetPath(const std::u16string& Target) {
  // C:\A\B.DLL splits into the folder C:\A and the name B.DLL. A target without a backslash, or
  // ending in one, names no file and gives an empty path.
  const size_t slash = Target.find_last_of(u'\\');
  if (slash == std::u16string::npos || slash + 1 == Target.size()) return {};
  const std::u16string name = Target.substr(slash + 1);
  if (name == u"." || name == u"..") return {};
  const fs::path folder = ImagePathToHost(Target.substr(0, slash));
  return folder.empty() ? fs::path() : folder / nt::Narrow(name);
}

std::string Apply(const std::u16string& Source, std::u16string Target) {
  const std::string shown = nt::Narrow(Source);
  const fs::path from = ImagePathToHost(Source);
  if (from.empty()) return shown + ": not found, skipped";
  std::error_code ec;
  if (Target.empty()) {
    fs::remove(from, ec);
    return shown + (ec ? ": could not be deleted: " + ec.message() : ": deleted");
  }
  const bool replace = Target[0] == kReplaceMark;
  if (replace) Target.erase(0, 1);
  const fs::path to = TargetPath(Target);
  if (to.empty()) return shown + ": the target's folder is missing, skipped";
  // A rename on the host replaces an existing file without asking, so a target without the mark
  // has to be tested first.
  if (!replace && fs::exists(to, ec)) return shown + ": " + nt::Narrow(Target) + " exists, skipped";
  fs::rename(from, to, ec);
  GiveToMachineOwner(to);
  return shown + (ec ? ": could not be renamed: " + ec.message() : " renamed to " + nt::Narrow(Target));
}

}  // namespace

std::vector<std::string> ApplyPendingRenames() {
  std::vector<std::string> lines;
  auto key = RegistryKey::Open(kSessionManagerKey);
  if (!key) return lines;
  const std::vector<std::u16string> list = key->StringList(kPendingRenamesValue);
  // A source without its target (a list cut short) is left undone.
  for (size_t i = 0; i + 1 < list.size(); i += 2) lines.push_back(Apply(list[i], list[i + 1]));
  if (!list.empty()) key->DeleteValue(kPendingRenamesValue);
  return lines;
}
