// Installing and removing files: shared references in SharedDLLs, the version-checked copy,
// and removal now or at the next restart.
#include <common/registry.h>

#include <string>

#include "engine_assert.h"
#include "engine_text.h"
#include "setup/setup_engine.h"

namespace {

constexpr char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr char kShell32Folder[] = "Shell32";
constexpr char kTmpExtension[] = "TMP";
constexpr char kNewExtension[] = "NEW";
constexpr char kSideExtension[] = "nms";
constexpr char kLockedAdvice[] = "Check if the user has administrator privilege\n";

// Size and last write time together stand for a file's identity: CopyVersionChecked takes two
// files equal in both for the same file.
struct FileStamp {
  uint64_t Size = 0;
  FILETIME Written = {};
};

bool Stamp(const std::string& Path, FileStamp* Out) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(Path.c_str(), GetFileExInfoStandard, &data)) return false;
  Out->Size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  Out->Written = data.ftLastWriteTime;
  return true;
}

// Joins the two halves of each time into one 64-bit number, so that the high half decides first;
// the result is -1, 0 or 1.
int CompareTimes(const FILETIME& A, const FILETIME& B) {
  const uint64_t a = (static_cast<uint64_t>(A.dwHighDateTime) << 32) | A.dwLowDateTime;
  const uint64_t b = (static_cast<uint64_t>(B.dwHighDateTime) << 32) | B.dwLowDateTime;
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

// ---- Shared references ----

bool SetupEngine::ReadSharedCount(LPCSTR Path, DWORD* Count) {
  return RegistryReadDword(kSharedDlls, Path, Count, HKEY_LOCAL_MACHINE);
}

// Adds one to the file's count in SharedDLLs. On a target installation only the skipped mark is
// set, which ReadLog later turns into a log line.
void SetupEngine::AddSharedReference(LPCSTR Path, DWORD Flags) {
  if (!(Flags & SETUP_SHARED)) return;
  if (!Live()) {
    Flags_ |= kEngineRegistrySkipped;
    return;
  }
  DWORD count = 0;
  // A missing or negative count, or SETUP_RECOUNT, starts from 0, so the value written is 1. A
  // stored 0xFFFFFFFF reads as -1 and is treated this way too.
  if ((Flags & SETUP_RECOUNT) || !ReadSharedCount(Path, &count) || static_cast<LONG>(count) < 0) count = 0;
  RegistryWriteDword(kSharedDlls, Path, count + 1, HKEY_LOCAL_MACHINE);
}

// True means that the file may be removed. A stored 3 becomes 2 and gives false; a stored 1, or no
// count, removes the value and gives true. Without SETUP_SHARED, or on a target installation, no
// count holds the file back.
bool SetupEngine::ReleaseSharedReference(LPCSTR Path, DWORD Flags) {
  if (!(Flags & SETUP_SHARED)) return true;
  if (!Live()) {
    Flags_ |= kEngineRegistrySkipped;
    return true;
  }
  DWORD count = 0;
  if ((Flags & SETUP_RECOUNT) || !ReadSharedCount(Path, &count) || static_cast<LONG>(count) < 0) count = 0;
  if (count > 1) {
    RegistryWriteDword(kSharedDlls, Path, count - 1, HKEY_LOCAL_MACHINE);
    return false;
  }
  RegistryRemoveValue(kSharedDlls, Path, HKEY_LOCAL_MACHINE);
  return true;
}

// ---- Copy ----

bool SetupEngine::CopyVersionChecked(LPCSTR Target, DWORD Flags, bool* Done) {
  *Done = false;
  char folder[kSetupPathSize], base[kSetupPathSize], extension[kSetupPathSize];
  SplitPath(Target, folder, sizeof folder, base, sizeof base, extension, sizeof extension);
  // The source has the target's own name and lies in the module folder or its Shell32 subfolder;
  // the target's folder plays no part in finding it.
  std::string source = Folders_[kFolderModule];
  if (Flags & SETUP_FROM_SHELL32) source += std::string("\\") + kShell32Folder;
  source += std::string("\\") + base + extension;
  const std::string target = Target;
  // A .TMP left by an earlier replacement has to go first, because MoveFileA below fails when its
  // destination exists.
  DeleteFileA(setup::WithExtension(target, kTmpExtension).c_str());
  if (!setup::Exists(source) || setup::IsFolder(source)) {
    if (Flags & SETUP_QUIET) {
      *Done = true;
    } else if (!(Flags & SETUP_SIDE_FILE)) {
      Log("Cannot locate ", source.c_str(), "\n");
      ++Errors_;
    }
    return false;
  }
  // Both lists are cleared before the file is judged: a deletion left from an earlier removal
  // would take the file away at the restart, and an older waiting replacement would overwrite it.
  CancelPendingDeleteOf(Target);
  CancelPendingRenamesTo(Target);
  bool copied = false;
  if (setup::Exists(target)) {
    FileStamp have, ship;
    const bool stamped = Stamp(target, &have) && Stamp(source, &ship);
    const bool upToDate = stamped && have.Size == ship.Size && CompareTimes(have.Written, ship.Written) == 0;
    const uint64_t haveVersion = GetFileVersion64(Target), shipVersion = GetFileVersion64(source.c_str());
    // The version decides first and the write time only breaks a tie: 9.10.76 stays over a shipped
    // 9.10.75 whatever their dates. Two files without a version both read as 0, so their times
    // decide.
    const bool newer = haveVersion > shipVersion ||
                       (stamped && haveVersion == shipVersion && CompareTimes(have.Written, ship.Written) > 0);
    if (upToDate || newer) {
      *Done = true;
      SetFileAttributesA(Target, GetFileAttributesA(Target) & ~FILE_ATTRIBUTE_READONLY);
      return false;
    }
    const std::string tmp = setup::WithExtension(target, kTmpExtension);
    // Windows often lets a file in use be renamed though not deleted. Moving it to .TMP frees the
    // name, so the copy below can be made at once and only the old file waits for the restart.
    if (!DeleteFileA(Target) && MoveFileA(Target, tmp.c_str())) ScheduleDeletion(tmp.c_str());
  }
  if (setup::Exists(target)) {
    // In use: the new copy waits beside it until the next restart.
    const std::string companion = setup::WithExtension(target, kNewExtension);
    DeleteFileA(companion.c_str());
    // The deletion is queued before the replacement because NT works through its list in order:
    // the old file goes, then the companion takes its name.
    if (!setup::Exists(companion) && CopyFileA(source.c_str(), companion.c_str(), FALSE) &&
        ScheduleDeletion(Target) && ScheduleReplacement(Target, companion.c_str())) {
      if (!(Flags & SETUP_SIDE_FILE)) ++Upgrades_;
      Flags_ |= kEngineRestartNeeded;
      *Done = copied = true;
    } else {
      if (!(Flags & SETUP_SIDE_FILE)) Log(Target, " is locked and cannot be updated\n", kLockedAdvice);
      CountError(Flags);
    }
  } else if (CopyFileA(source.c_str(), Target, FALSE)) {
    if (!(Flags & SETUP_SIDE_FILE)) ++Upgrades_;
    *Done = copied = true;
  } else {
    if (!(Flags & SETUP_SIDE_FILE)) Log("Error copying ", source.c_str(), "\n"), AppendLog(kLockedAdvice, -1);
    CountError(Flags);
  }
  // CopyFileA carries the source's attributes over, so a read-only source would leave a read-only
  // target, which DeleteFileA refuses to delete later.
  if (*Done) SetFileAttributesA(Target, GetFileAttributesA(Target) & ~FILE_ATTRIBUTE_READONLY);
  // The result tells whether a copy was made or queued. Done is wider: it is also true for a file
  // kept as up to date or newer, and for a source quietly missing.
  return copied;
}

bool SetupEngine::SideFile(int Kind, LPCSTR Name, LPCSTR Extension, char* Out) {
  BuildFilePath(Kind, Name, Extension, Out, kSetupPathSize);
  return true;
}

// The reference is counted even when the file is already up to date and nothing is copied, so that
// every install with SETUP_SHARED has its own count to release.
BOOL SetupEngine::InstallFile(int Kind, LPCSTR Name, DWORD Flags) {
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  AddSharedReference(path, Flags);
  bool done = false;
  if (CopyVersionChecked(path, Flags, &done)) {
    SETUP_ASSERT(done);
    char side[kSetupPathSize];
    SideFile(Kind, Name, kSideExtension, side);
    bool sideDone = false;
    // The side file follows only a real copy of the main file, and comes from the same source
    // folder. A missing one is no error, and it counts neither as an upgrade nor as an error.
    CopyVersionChecked(side, (Flags & ~SETUP_SHARED) | SETUP_QUIET | SETUP_SIDE_FILE, &sideDone);
  }
  return done;
}

// ---- Removal ----

bool SetupEngine::RemoveFileOrSchedule(LPCSTR Path, DWORD Flags) {
  const std::string path = Path, tmp = setup::WithExtension(path, kTmpExtension);
  DeleteFileA(tmp.c_str());
  // Done even when the file is already gone: a replacement still waiting for this path would bring
  // it back at the restart.
  CancelPendingRenamesTo(Path);
  // A file that is not there counts as success but not as a removal.
  if (!setup::Exists(path)) return true;
  SetFileAttributesA(Path, GetFileAttributesA(Path) & ~FILE_ATTRIBUTE_READONLY);
  if (DeleteFileA(Path)) {
    ++Removals_;
    return true;
  }
  // When the rename works, the name is free at once and the .TMP is deleted at the restart;
  // otherwise the file itself is scheduled under its own name.
  const bool scheduled = MoveFileA(Path, tmp.c_str()) ? ScheduleDeletion(tmp.c_str()) : ScheduleDeletion(Path);
  if (scheduled) {
    ++Removals_;
    Flags_ |= kEngineRestartNeeded;
    return true;
  }
  if (!(Flags & SETUP_QUIET)) {
    Log(Path, " is locked and cannot be deleted\n", kLockedAdvice);
    ++Errors_;
  }
  return false;
}

// While the count holds the file, both it and its side file stay and the result is TRUE; Kept
// tells this case from a removal. Otherwise the result is that of the main file, and a side file
// that cannot be removed does not change it.
BOOL SetupEngine::UninstallWithSideFile(int Kind, LPCSTR Name, LPCSTR SideExtension, DWORD Flags, bool* Kept) {
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  const bool kept = !ReleaseSharedReference(path, Flags);
  if (Kept) *Kept = kept;
  if (kept) return TRUE;
  const bool removed = RemoveFileOrSchedule(path, Flags);
  char side[kSetupPathSize];
  SideFile(Kind, Name, SideExtension, side);
  RemoveFileOrSchedule(side, Flags | SETUP_QUIET | SETUP_SIDE_FILE);
  return removed;
}

BOOL SetupEngine::UninstallFile(int Kind, LPCSTR Name, DWORD Flags) {
  return UninstallWithSideFile(Kind, Name, kSideExtension, Flags);
}

BOOL SetupEngine::SetupFile(int Kind, LPCSTR Name, DWORD Flags) {
  if (Flags & SETUP_INSTALL) {
    SETUP_ASSERT(0 == ((SETUP_UNINSTALL & Flags) | (SETUP_EXTERMINATE & Flags)));
    return InstallFile(Kind, Name, Flags);
  }
  SETUP_ASSERT(0 != (SETUP_UNINSTALL & Flags));
  BOOL result = UninstallFile(Kind, Name, Flags);
  if (!(Flags & SETUP_EXTERMINATE)) return result;
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  DWORD count = 0;
  if (!Live()) return result;
  if (!ReadSharedCount(path, &count)) {
    if (!(Flags & SETUP_QUIET)) {
      Log(path, " can't be found in the Registry\n");
      ++Errors_;
    }
    return FALSE;
  }
  // Works off the references that the first call left. With a stored 3, that call leaves 2, the
  // loop runs twice, and its last round removes the value and the file.
  for (DWORD i = 0; i < count; ++i) result = UninstallFile(Kind, Name, Flags);
  return result;
}
