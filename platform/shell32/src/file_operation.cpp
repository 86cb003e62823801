// The shell's file operations over the win32 file calls. Each top-level folder is offered to
// the copy hooks first. A move between drives is a copy followed by a delete of what was copied
// whole, so that a failed copy leaves the source as it was.
#include <windows.h>

#include <string>
#include <vector>

#include "copy_hooks.h"
#include "path_text.h"
#include "shell32/file_operation.h"

namespace shell {
namespace {

bool HasWildcard(const std::string& Name) { return LastPart(Name).find_first_of("*?") != std::string::npos; }

// The sources a name stands for: itself, or the entries its wildcard matches (never "." and "..").
std::vector<std::string> Expanded(const std::string& Source, bool FilesOnly) {
  if (!HasWildcard(Source)) return {Source};
  std::vector<std::string> found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(Source.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  const std::string folder = ParentOf(Source);
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (FilesOnly && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    found.push_back(Joined(folder, name));
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

// A name beside Target that is not taken: "Copy of name", then "Copy (2) of name" ...
std::string FreeNameFor(const std::string& Target) {
  const std::string folder = ParentOf(Target), name = LastPart(Target);
  for (int n = 1;; ++n) {
    const std::string candidate =
        Joined(folder, n == 1 ? "Copy of " + name : "Copy (" + std::to_string(n) + ") of " + name);
    if (!Exists(candidate)) return candidate;
  }
}

class FileOperation {
 public:
  explicit FileOperation(SHFILEOPSTRUCTA* Op) : Op_(Op) {}
  int Run();

 private:
  bool Item(const std::string& Source, const std::string& Target);
  bool CopyTree(const std::string& Source, const std::string& Target);
  bool DeleteTree(const std::string& Path);
  bool Failed() {
    Error_ = GetLastError();
    if (Error_ == ERROR_SUCCESS) Error_ = ERROR_GEN_FAILURE;
    return false;
  }

  SHFILEOPSTRUCTA* Op_;
  CopyHooks Hooks_;
  DWORD Error_ = ERROR_SUCCESS;
  bool Cancelled_ = false;
};

int FileOperation::Run() {
  const UINT op = Op_->wFunc;
  if (op < FO_MOVE || op > FO_RENAME) return ERROR_INVALID_PARAMETER;
  const std::vector<std::string> from = NameList(Op_->pFrom);
  const std::vector<std::string> to = NameList(Op_->pTo);
  const bool needsTarget = op != FO_DELETE;
  const bool paired = op == FO_RENAME || (Op_->fFlags & FOF_MULTIDESTFILES);
  if (from.empty() || (needsTarget && to.empty()) || (paired && to.size() != from.size()))
    return ERROR_INVALID_PARAMETER;
  for (size_t i = 0; i < from.size() && !Cancelled_; ++i) {
    const std::vector<std::string> sources = Expanded(from[i], op != FO_RENAME && (Op_->fFlags & FOF_FILESONLY));
    if (sources.empty() && !HasWildcard(from[i])) return ERROR_FILE_NOT_FOUND;
    // Several sources into one name: that name is the folder they go into.
    const bool intoFolder = needsTarget && !paired &&
                            (IsFolder(to[0]) || from.size() > 1 || HasWildcard(from[i]));
    if (intoFolder && !IsFolder(to[0]) && !CreateDirectoryA(to[0].c_str(), nullptr)) {
      Failed();
      return static_cast<int>(Error_);
    }
    for (const std::string& source : sources) {
      if (Cancelled_) break;
      std::string target;
      if (needsTarget) target = paired ? to[i] : intoFolder ? Joined(to[0], LastPart(source)) : to[0];
      if (!Item(source, target)) return static_cast<int>(Error_);
    }
  }
  if (Cancelled_) return ERROR_CANCELLED;
  return ERROR_SUCCESS;
}

// One top-level source; false when the operation must stop (Error_ says why).
bool FileOperation::Item(const std::string& Source, const std::string& Target) {
  const UINT op = Op_->wFunc;
  const DWORD attributes = GetFileAttributesA(Source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder) {
    const UINT answer = Hooks_.Ask(Op_->hwnd, op, Op_->fFlags, Source, Target);
    if (answer != IDYES) {
      Op_->fAnyOperationsAborted = TRUE;
      if (answer == IDCANCEL) Cancelled_ = true;
      return true;
    }
  }
  if (op == FO_DELETE) return folder ? DeleteTree(Source) : (DeleteFileA(Source.c_str()) || Failed());
  // A folder copied or moved into itself would never end.
  if (folder && IsWithin(Target, Source)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Failed();
  }
  std::string target = Target;
  const bool sameName = IsWithin(Target, Source) && IsWithin(Source, Target);
  if ((Op_->fFlags & FOF_RENAMEONCOLLISION) && Exists(target) && (op == FO_COPY || !folder)) target = FreeNameFor(target);
  else if (sameName) {
    // Copying or moving a file onto itself: nothing to do that would keep it.
    SetLastError(ERROR_INVALID_PARAMETER);
    return Failed();
  }
  if (op == FO_RENAME) return MoveFileA(Source.c_str(), target.c_str()) || Failed();
  if (op == FO_COPY) return folder ? CopyTree(Source, target) : (CopyFileA(Source.c_str(), target.c_str(), FALSE) || Failed());
  // FO_MOVE: a rename on the same drive, else a copy whose source goes once all of it was copied.
  const bool sameDrive = Source.size() > 1 && target.size() > 1 && Source[1] == ':' &&
                         toupper(static_cast<unsigned char>(Source[0])) == toupper(static_cast<unsigned char>(target[0]));
  if (sameDrive && !Exists(target) && MoveFileA(Source.c_str(), target.c_str())) return true;
  if (folder) return CopyTree(Source, target) && DeleteTree(Source);
  return (CopyFileA(Source.c_str(), target.c_str(), FALSE) || Failed()) && (DeleteFileA(Source.c_str()) || Failed());
}

bool FileOperation::CopyTree(const std::string& Source, const std::string& Target) {
  if (!IsFolder(Target) && !CreateDirectoryA(Target.c_str(), nullptr)) return Failed();
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(Joined(Source, "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || Failed();
  bool copied = true;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    const std::string from = Joined(Source, name), to = Joined(Target, name);
    copied = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyTree(from, to)
                                                                 : (CopyFileA(from.c_str(), to.c_str(), FALSE) || Failed());
  } while (copied && FindNextFileA(search, &entry));
  FindClose(search);
  return copied;
}

bool FileOperation::DeleteTree(const std::string& Path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(Joined(Path, "*").c_str(), &entry);
  bool deleted = true;
  if (search != INVALID_HANDLE_VALUE) {
    // The names are gathered first, so that the listing does not change under the search.
    std::vector<std::pair<std::string, bool>> entries;
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..")
        entries.emplace_back(Joined(Path, name), (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    for (const auto& [name, folder] : entries) {
      deleted = folder ? DeleteTree(name) : (DeleteFileA(name.c_str()) || Failed());
      if (!deleted) return false;
    }
  }
  return RemoveDirectoryA(Path.c_str()) || Failed();
}

}  // namespace
}  // namespace shell

SHELLAPI int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp) {
  if (!lpFileOp) return ERROR_INVALID_PARAMETER;
  lpFileOp->fAnyOperationsAborted = FALSE;
  return shell::FileOperation(lpFileOp).Run();
}
