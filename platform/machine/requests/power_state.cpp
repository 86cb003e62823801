/*
 * Holds the power source and battery state, and the execution-state flags of each process, behind
 * one mutex. Readers get copies, so nothing they hold changes under them.
 */
#include "requests/power_state.h"

namespace {

// The execution-state flags that keep a machine from sleeping.
constexpr uint32_t kSystemRequired = 0x00000001;
constexpr uint32_t kDisplayRequired = 0x00000002;
constexpr uint8_t kFullPercent = 100;

}  // namespace

hostlink::PowerSetRequest PowerState::Power() {
  std::lock_guard<std::mutex> g(Lock_);
  return Power_;
}

bool PowerState::Set(const hostlink::PowerSetRequest& Power, bool* Changed) {
  *Changed = false;
  // Checked before anything is stored: OnMains 2, for instance, is refused and leaves Power_ as it
  // was.
  if (Power.OnMains > 1 || (Power.BatteryPercent > kFullPercent && Power.BatteryPercent != hostlink::kPowerUnknownPercent))
    return false;
  std::lock_guard<std::mutex> g(Lock_);
  *Changed = Power.OnMains != Power_.OnMains || Power.BatteryPercent != Power_.BatteryPercent ||
             Power.BatteryMinutes != Power_.BatteryMinutes;
  Power_ = Power;
  Power_.Reserved = 0;
  return true;
}

void PowerState::SetExecutionState(uint32_t ProcessId, uint32_t Flags) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Flags)
    Flags_[ProcessId] = Flags;
  else
    Flags_.erase(ProcessId);
}

std::vector<uint32_t> PowerState::KeptAwake() {
  std::lock_guard<std::mutex> g(Lock_);
  std::vector<uint32_t> ids;
  // Flags without either of these two bits are stored but do not list the process.
  for (const auto& [id, flags] : Flags_)
    if (flags & (kSystemRequired | kDisplayRequired)) ids.push_back(id);
  return ids;
}

// Takes no lock itself: SetExecutionState does, and the mutex is not recursive.
void PowerState::ProcessEnded(uint32_t ProcessId) { SetExecutionState(ProcessId, 0); }
