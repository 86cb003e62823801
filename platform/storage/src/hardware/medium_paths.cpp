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
  // Component by component: "media2/x" must not pass for inside "media".
  auto r = root.begin(), f = full.begin();
  for (; r != root.end() && f != full.end() && *r == *f; ++r, ++f) {
  }
  if (r != root.end() || f == full.end()) {
    *Error = "\"" + Path + "\" leads outside " + Folder;
    return false;
  }
  *Base = WithoutImageEnding(full.string());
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
