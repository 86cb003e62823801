/*
 * Looks up the drive-lock calls at run time, so the program also works where the library is
 * absent. The first query loads it, later ones reuse gBinding, and ReleaseDriveLockLibrary resets
 * that state so that a further query loads it again.
 */
#include "drive_lock_binding.h"

#include <common/library_paths.h>

#include <cstring>

namespace {

constexpr char kLibrary[] = "WqBlock.dll";
typedef int (*QueryCdCall)(char Letter, char* Owner);
typedef int (*LockUnlockCdCall)(char Letter, int Lock);

struct Binding {
  bool Tried = false;
  HMODULE Module = nullptr;
  QueryCdCall QueryCd = nullptr;
  LockUnlockCdCall LockUnlockCd = nullptr;
};
Binding gBinding;

void Bind() {
  if (gBinding.Tried) return;
  // Set before the load, so a failed one is not repeated with each query.
  gBinding.Tried = true;
  gBinding.Module = LoadLibraryFromKnownFolders(kLibrary);
  if (!gBinding.Module) return;
  gBinding.QueryCd = reinterpret_cast<QueryCdCall>(reinterpret_cast<void (*)()>(GetProcAddress(gBinding.Module, "QueryCd")));
  gBinding.LockUnlockCd = reinterpret_cast<LockUnlockCdCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(gBinding.Module, "LockUnlockCd")));
}

}  // namespace

BOOL DriveHeldByOther(char Letter, char* Owner) {
  Bind();
  if (!gBinding.QueryCd) return FALSE;
  // The library writes at most kDriveOwnerLength bytes; the default stands when it names no one.
  char owner[kDriveOwnerLength] = "Zorlane";
  // Zero from the library means held.
  const bool held = gBinding.QueryCd(Letter, owner) == 0;
  owner[kDriveOwnerLength - 1] = '\0';
  // Owner needs room for kDriveOwnerLength bytes; it is filled even when the drive is not held.
  std::strcpy(Owner, owner);
  return held;
}

void ReleaseDriveLockLibrary() {
  if (gBinding.Module) FreeLibrary(gBinding.Module);
  gBinding = Binding();
}
