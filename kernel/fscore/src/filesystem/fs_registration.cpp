// Keeping the core first among the CD-ROM file systems: a mount asks the most recently
// registered file system first, so when another one registers after the core, the core
// registers again. A few such moves are made, no more, so that two file systems doing the same
// cannot chase each other for ever.
#include "filesystem/fs_request.h"

namespace {

constexpr ULONG MAX_REGISTRATION_MOVES = 4;

// How many times the core re-registered. Only the registration callback, which the I/O
// manager runs one at a time, touches it.
ULONG registrationMoves = 0;

BOOLEAN CoreIsFirst(PDEVICE_OBJECT Core) {
  PDEVICE_OBJECT first = nullptr;
  ULONG found = 0;
  // Only the first one is asked for; more of them answer "buffer too small" with it filled in.
  NtEnumerateFileSystems(FILE_DEVICE_CD_ROM_FILE_SYSTEM, &first, 1, &found);
  if (!first) return TRUE;
  BOOLEAN isFirst = first == Core;
  ObDereferenceObject(first);
  return isFirst;
}

VOID FsRegistrationChange(PDEVICE_OBJECT Device, BOOLEAN Active) {
  PDEVICE_OBJECT core = FsData.FileSystemDeviceObject;
  if (!Active || !core || Device == core) return;
  if (Device->DeviceType != FILE_DEVICE_CD_ROM_FILE_SYSTEM) return;
  if (!CoreIsFirst(core) && registrationMoves < MAX_REGISTRATION_MOVES) {
    ++registrationMoves;
    IoUnregisterFileSystem(core);
    IoRegisterFileSystem(core);
  }
  // A foreign file system that registers after the core is guarded now.
  HookForeignFileSystems();
}

}  // namespace

NTSTATUS WatchFileSystemRegistrations(PDRIVER_OBJECT Driver) {
  registrationMoves = 0;
  return IoRegisterFsRegistrationChange(Driver, FsRegistrationChange);
}

VOID StopWatchingFileSystemRegistrations(PDRIVER_OBJECT Driver) {
  IoUnregisterFsRegistrationChange(Driver, FsRegistrationChange);
}
