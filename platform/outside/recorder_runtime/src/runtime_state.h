// What the runtime keeps between calls, and the drives it reaches by address.
#pragma once
#include <windows.h>

#include <outside/call_log.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace kelptc {

struct RuntimeState {
  std::mutex Lock;
  std::set<uint32_t> WriteSessions;      // addresses in a write session
  std::set<uint32_t> SucceedingTurs;     // addresses whose unit-ready answers are kept
  std::map<uint32_t, HANDLE> CommandLogs;  // address -> open log file
};
RuntimeState& State();
outside::CallLog& Calls();
inline int Recorded(const char* Name, const std::string& Arguments, int Result) {
  return Calls().Recorded(Name, Arguments, Result);
}

// The address of a drive letter as the runtime packs it; false when the letter has none.
bool AddressOfLetter(char Letter, uint32_t* Address);
// The volume of the drive at Address opened for commands, INVALID_HANDLE_VALUE when none is.
HANDLE OpenDriveAt(uint32_t Address);

}  // namespace kelptc
