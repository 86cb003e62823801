// Power status from the machine's host, and execution states kept per thread and told to the
// host for the program as a whole.
#include <cstring>
#include <map>
#include <mutex>

#include "drive_file.h"
#include "status_to_error.h"
#include "win32/error_codes.h"
#include "win32/power_api.h"
#include "win32/process_api.h"

namespace {

constexpr EXECUTION_STATE kKnownFlags =
    ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;
constexpr DWORD kSecondsPerMinute = 60;
// Below these a battery counts as low and critical, as the system grades it.
constexpr uint8_t kLowPercent = 33;
constexpr uint8_t kCriticalPercent = 5;

// The kept flags of each thread that has some; what the host last heard is their union.
struct ExecutionStates {
  std::mutex Lock;  // guards both
  std::map<DWORD, EXECUTION_STATE> ByThread;
  EXECUTION_STATE Told = 0;
};
ExecutionStates& States() {
  static ExecutionStates states;
  return states;
}

BYTE BatteryFlagOf(const hostlink::PowerSetRequest& P) {
  if (P.BatteryPercent == hostlink::kPowerUnknownPercent) return P.OnMains ? BATTERY_FLAG_NO_BATTERY : BATTERY_FLAG_UNKNOWN;
  if (P.BatteryPercent < kCriticalPercent) return BATTERY_FLAG_CRITICAL | BATTERY_FLAG_LOW;
  return P.BatteryPercent < kLowPercent ? BATTERY_FLAG_LOW : BATTERY_FLAG_HIGH;
}

}  // namespace

WINBASEAPI BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
  if (!lpSystemPowerStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> reply;
  const uint32_t s = win32::FileRequest(hostlink::Request::PowerQuery, {}, sizeof(hostlink::PowerStatusReply), &reply);
  if (!win32::Outcome(s)) return FALSE;
  hostlink::PowerStatusReply r;
  std::memcpy(&r, reply.data(), sizeof(r));
  SYSTEM_POWER_STATUS& out = *lpSystemPowerStatus;
  out = {};
  out.ACLineStatus = r.Power.OnMains ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  out.BatteryFlag = BatteryFlagOf(r.Power);
  out.BatteryLifePercent = r.Power.BatteryPercent;
  out.BatteryLifeTime = r.Power.BatteryMinutes == hostlink::kPowerUnknownMinutes
                            ? BATTERY_LIFE_UNKNOWN
                            : r.Power.BatteryMinutes * kSecondsPerMinute;
  out.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  return TRUE;
}

WINBASEAPI EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags) {
  if (esFlags & ~kKnownFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ExecutionStates& states = States();
  std::lock_guard<std::mutex> g(states.Lock);
  const DWORD thread = GetCurrentThreadId();
  auto it = states.ByThread.find(thread);
  const EXECUTION_STATE previous = ES_CONTINUOUS | (it == states.ByThread.end() ? 0 : it->second);
  if (!(esFlags & ES_CONTINUOUS)) return previous;
  const EXECUTION_STATE kept = esFlags & ~ES_CONTINUOUS;
  if (kept)
    states.ByThread[thread] = kept;
  else if (it != states.ByThread.end())
    states.ByThread.erase(it);
  EXECUTION_STATE all = 0;
  for (const auto& [id, flags] : states.ByThread) all |= flags;
  if (all != states.Told) {
    std::vector<uint8_t> payload, reply;
    hostlink::Append(&payload, hostlink::ExecutionStateRequest{all});
    // The ask is kept here even when the host cannot hear it now; the next change tells it.
    if (static_cast<int32_t>(win32::FileRequest(hostlink::Request::ExecutionState, payload,
                                                sizeof(hostlink::StatusReply), &reply)) >= 0)
      states.Told = all;
  }
  return previous;
}
