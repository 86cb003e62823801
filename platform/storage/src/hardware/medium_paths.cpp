// Medium paths confined to a folder.
#include "medium_paths.h"

#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace storage {
namespace {

constexpr size_t kMaxMediumPath = 200;

std::string WithoutImageEnding(std::string Path) {
  const std::string ending = ".img";
  if (Path.size() > ending.size() && Path.compare(Path.size() - ending.size(), ending.size(), ending) == 0)
    Path.resize(Path.size() - ending.size());
  return Path;
}

// The files a medium is kept in, beside its base name.
constexpr const char* kMediumFileEndings[] = {".img", ".state", ".state.tmp"};

// Whether Full lies below Root, component by component: "media2/x" must not pass for inside
// "media".
bool Inside(const std::filesystem::path& Root, const std::filesystem::path& Full) {
  auto r = Root.begin(), f = Full.begin();
  for (; r != Root.end() && f != Full.end() && *r == *f; ++r, ++f) {
  }
  return r == Root.end() && f != Full.end();
}

}  // namespace

bool PlainMediumPath(const std::string& S) {
  if (S.size() > kMaxMediumPath || S.empty() || S[0] == '/' || S.back() == '/') return false;
  for (char c : S)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-'))
      return false;
  std::stringstream parts(S);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

bool MediumBaseInside(const std::string& Folder, const std::string& Path, std::string* Base, std::string* Error) {
  namespace fs = std::filesystem;
  if (!PlainMediumPath(Path)) {
    *Error = "\"" + Path.substr(0, 64) + "\" is not a plain relative path";
    return false;
  }
  std::error_code ec;
  fs::path root = fs::weakly_canonical(Folder, ec);
  fs::path full = ec ? fs::path() : fs::weakly_canonical(fs::path(Folder) / Path, ec);
  if (!root.empty() && root.filename().empty()) root = root.parent_path();
  if (ec || root.empty()) {
    *Error = Folder + ": cannot be reached";
    return false;
  }
  if (!Inside(root, full)) {
    *Error = "\"" + Path + "\" leads outside " + Folder;
    return false;
  }
  // The medium's own files are opened through their names: a link among them must lead inside
  // too, and one that leads nowhere cannot be checked at all.
  const std::string base = WithoutImageEnding(full.string());
  for (const char* ending : kMediumFileEndings) {
    const fs::path file = base + ending;
    if (!fs::is_symlink(file, ec)) continue;
    fs::path target = fs::read_symlink(file, ec);
    if (!ec) target = fs::weakly_canonical(file.parent_path() / target, ec);
    if (ec || !fs::exists(target, ec) || !Inside(root, target)) {
      *Error = "\"" + Path + "\": " + file.filename().string() + " is a link that leads outside " + Folder;
      return false;
    }
  }
  *Base = base;
  return true;
}

std::string MediumBase(const std::string& MachineFolder, const std::string& Medium) {
  return WithoutImageEnding(MachineFolder + "/" + Medium);
}

bool SameMediumBase(const std::string& A, const std::string& B) {
  std::error_code ea, eb;
  std::filesystem::path a = std::filesystem::weakly_canonical(A, ea), b = std::filesystem::weakly_canonical(B, eb);
  return ea || eb ? A == B : a == b;
}

}  // namespace storage
