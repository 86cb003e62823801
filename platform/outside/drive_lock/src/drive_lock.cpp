// Holders of drives: the exclusive access the CD-ROM class driver keeps for each.
#include <windows.h>
#include <outside/call_log.h>
#include <outside/drive_access.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "outside/wqblock.h"

namespace {

constexpr char kOwnName[] = "WqBlock";
constexpr int kDone = 0, kFailed = -1;

// Built on first use, so it is ready however early a call comes.
outside::CallLog& Calls() {
  static outside::CallLog log;
  return log;
}

std::mutex gLock;
// An entry lasts as long as the lock does, and its handle stays open all that time.
std::map<char, HANDLE> gLocks;  // letter -> the handle holding it; guarded by gLock

char Upper(char Letter) { return (Letter >= 'a' && Letter <= 'z') ? char(Letter - 'a' + 'A') : Letter; }

}  // namespace

WQBLOCKAPI int QueryCd(char Letter, char* Owner) {
  const std::string args(1, Letter);
  // Cleared first, so Owner is an empty string for every result but WQBLOCK_HELD.
  if (Owner) Owner[0] = '\0';
  HANDLE drive = outside::OpenDriveVolume(Upper(Letter));
  if (drive == INVALID_HANDLE_VALUE) return Calls().Recorded(__func__, args, WQBLOCK_NO_DRIVE);
  std::string holder;
  const bool held = outside::ExclusiveHolder(drive, &holder);
  CloseHandle(drive);
  if (!held) return Calls().Recorded(__func__, args, WQBLOCK_FREE);
  if (Owner) {
    // ExclusiveHolder bounds the name by the class driver's caller field, so it fits an Owner of
    // WQBLOCK_OWNER_LENGTH bytes with its terminator.
    std::memcpy(Owner, holder.data(), holder.size());
    Owner[holder.size()] = '\0';
  }
  return Calls().Recorded(__func__, args + " " + holder, WQBLOCK_HELD);
}

WQBLOCKAPI int LockUnlockCd(char Letter, int Lock) {
  const char letter = Upper(Letter);
  const std::string args = std::string(1, Letter) + " " + std::to_string(Lock);
  // Held from the lookup to the change of the map, so two threads cannot both take the same
  // letter.
  std::lock_guard<std::mutex> g(gLock);
  auto it = gLocks.find(letter);
  if (!Lock) {
    if (it == gLocks.end()) return Calls().Recorded(__func__, args, kFailed);
    // Must come before the handle is closed. The answer is not checked: the entry goes and the
    // call reports done either way.
    outside::RequestExclusive(it->second, ExclusiveAccessUnlockDevice, "");
    CloseHandle(it->second);
    gLocks.erase(it);
    return Calls().Recorded(__func__, args, kDone);
  }
  // Locks do not nest: after two locks of E, or of e and E, a single unlock gives the drive back.
  if (it != gLocks.end()) return Calls().Recorded(__func__, args, kDone);
  HANDLE drive = outside::OpenDriveVolume(letter);
  if (drive == INVALID_HANDLE_VALUE) return Calls().Recorded(__func__, args, kFailed);
  if (!outside::RequestExclusive(drive, ExclusiveAccessLockDevice, kOwnName)) {
    CloseHandle(drive);
    return Calls().Recorded(__func__, args, kFailed);
  }
  // The access was granted to this handle, so it is kept for the unlock instead of being closed.
  gLocks[letter] = drive;
  return Calls().Recorded(__func__, args, kDone);
}

WQBLOCKAPI uint32_t WqBlockStandIn_Calls(char* Buffer, uint32_t Size) { return Calls().Copy(Buffer, Size); }
WQBLOCKAPI void WqBlockStandIn_ClearCalls() { Calls().Clear(); }
