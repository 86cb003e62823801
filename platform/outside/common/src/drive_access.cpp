/*
 * Finds CD-ROM drives by letter and asks the class driver about exclusive access to them. Requests
 * and queries both work on a volume handle such as OpenDriveVolume gives, which the caller must
 * close.
 */
#include "outside/drive_access.h"

#include <algorithm>
#include <cstring>

namespace outside {

std::string CdRomLetters() {
  std::string letters;
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char root[] = {letter, ':', '\\', 0};
    // Bit 0 of the mask is A, bit 4 is E; the drive type is asked only for letters in use.
    if ((drives & (1u << (letter - 'A'))) && GetDriveTypeA(root) == DRIVE_CDROM) letters.push_back(letter);
  }
  return letters;
}

HANDLE OpenDriveVolume(char Letter) {
  // Lower-case letters are refused here, so callers convert them first.
  if (Letter < 'A' || Letter > 'Z') return INVALID_HANDLE_VALUE;
  const char root[] = {Letter, ':', '\\', 0};
  if (GetDriveTypeA(root) != DRIVE_CDROM) return INVALID_HANDLE_VALUE;
  const std::string name = std::string("\\\\.\\") + Letter + ":";
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

bool RequestExclusive(HANDLE Drive, EXCLUSIVE_ACCESS_REQUEST_TYPE Type, const std::string& Name) {
  CDROM_EXCLUSIVE_LOCK lock = {};
  lock.Access.RequestType = Type;
  // The structure starts zeroed and the copy stops one byte short of the field, so a cut name is
  // still terminated.
  std::memcpy(lock.CallerName, Name.data(), std::min<size_t>(Name.size(), CDROM_EXCLUSIVE_CALLER_LENGTH - 1));
  DWORD returned = 0;
  // Only a lock request carries the caller's name; an unlock sends just the leading access part.
  const DWORD size = Type == ExclusiveAccessLockDevice ? sizeof(lock) : sizeof(lock.Access);
  return DeviceIoControl(Drive, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, size, nullptr, 0, &returned, nullptr);
}

bool ExclusiveHolder(HANDLE Drive, std::string* Name) {
  CDROM_EXCLUSIVE_ACCESS query = {ExclusiveAccessQueryState, 0};
  CDROM_EXCLUSIVE_LOCK_STATE state = {};
  DWORD returned = 0;
  if (!DeviceIoControl(Drive, IOCTL_CDROM_EXCLUSIVE_ACCESS, &query, sizeof(query), &state, sizeof(state), &returned,
                       nullptr) ||
      !state.LockState)
    return false;
  const auto* name = reinterpret_cast<const char*>(state.CallerName);
  // The length is bounded in case the name fills its field without a terminator.
  if (Name) Name->assign(name, strnlen(name, CDROM_EXCLUSIVE_CALLER_LENGTH));
  return true;
}

}  // namespace outside
