// Holders of drives: the exclusive access the CD-ROM class driver keeps for each.
#include <windows.h>
#include <outside/call_log.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "outside/wqblock.h"

namespace {

constexpr char kOwnName[] = "WqBlock";
constexpr int kDone = 0, kFailed = -1;

outside::CallLog& Calls() {
  static outside::CallLog log;
  return log;
}

std::mutex gLock;
std::map<char, HANDLE> gLocks;  // letter -> the handle holding it; guarded by gLock

char Upper(char Letter) { return (Letter >= 'a' && Letter <= 'z') ? char(Letter - 'a' + 'A') : Letter; }

HANDLE OpenDrive(char Letter) {
  if (Letter < 'A' || Letter > 'Z') return INVALID_HANDLE_VALUE;
  const char root[] = {Letter, ':', '\\', 0};
  if (GetDriveTypeA(root) != DRIVE_CDROM) return INVALID_HANDLE_VALUE;
  const std::string name = std::string("\\\\.\\") + Letter + ":";
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

bool Exclusive(HANDLE Drive, EXCLUSIVE_ACCESS_REQUEST_TYPE Type) {
  CDROM_EXCLUSIVE_LOCK lock = {};
  lock.Access.RequestType = Type;
  std::memcpy(lock.CallerName, kOwnName, sizeof(kOwnName));
  DWORD returned = 0;
  const DWORD size = Type == ExclusiveAccessLockDevice ? sizeof(lock) : sizeof(lock.Access);
  return DeviceIoControl(Drive, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, size, nullptr, 0, &returned, nullptr);
}

}  // namespace

WQBLOCKAPI int QueryCd(char Letter, char* Owner) {
  const std::string args(1, Letter);
  if (Owner) Owner[0] = '\0';
  HANDLE drive = OpenDrive(Upper(Letter));
  if (drive == INVALID_HANDLE_VALUE) return Calls().Recorded(__func__, args, WQBLOCK_NO_DRIVE);
  CDROM_EXCLUSIVE_ACCESS query = {ExclusiveAccessQueryState, 0};
  CDROM_EXCLUSIVE_LOCK_STATE state = {};
  DWORD returned = 0;
  const bool held = DeviceIoControl(drive, IOCTL_CDROM_EXCLUSIVE_ACCESS, &query, sizeof(query), &state,
                                    sizeof(state), &returned, nullptr) &&
                    state.LockState;
  CloseHandle(drive);
  if (!held) return Calls().Recorded(__func__, args, WQBLOCK_FREE);
  const size_t n = strnlen(reinterpret_cast<const char*>(state.CallerName), CDROM_EXCLUSIVE_CALLER_LENGTH);
  if (Owner) {
    std::memcpy(Owner, state.CallerName, n);
    Owner[n] = '\0';
  }
  return Calls().Recorded(__func__, args + " " + std::string(reinterpret_cast<const char*>(state.CallerName), n),
                          WQBLOCK_HELD);
}

WQBLOCKAPI int LockUnlockCd(char Letter, int Lock) {
  const char letter = Upper(Letter);
  const std::string args = std::string(1, Letter) + " " + std::to_string(Lock);
  std::lock_guard<std::mutex> g(gLock);
  auto it = gLocks.find(letter);
  if (!Lock) {
    if (it == gLocks.end()) return Calls().Recorded(__func__, args, kFailed);
    Exclusive(it->second, ExclusiveAccessUnlockDevice);
    CloseHandle(it->second);
    gLocks.erase(it);
    return Calls().Recorded(__func__, args, kDone);
  }
  if (it != gLocks.end()) return Calls().Recorded(__func__, args, kDone);
  HANDLE drive = OpenDrive(letter);
  if (drive == INVALID_HANDLE_VALUE) return Calls().Recorded(__func__, args, kFailed);
  if (!Exclusive(drive, ExclusiveAccessLockDevice)) {
    CloseHandle(drive);
    return Calls().Recorded(__func__, args, kFailed);
  }
  gLocks[letter] = drive;
  return Calls().Recorded(__func__, args, kDone);
}

WQBLOCKAPI uint32_t WqBlockStandIn_Calls(char* Buffer, uint32_t Size) { return Calls().Copy(Buffer, Size); }
WQBLOCKAPI void WqBlockStandIn_ClearCalls() { Calls().Clear(); }
