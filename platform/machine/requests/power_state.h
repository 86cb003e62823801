// The machine's power as its programs see it: the source and battery the operator sets
// (machine_host power ...), and which programs ask the machine to stay awake. A program's ask
// ends with the program.
#pragma once
#include <hostlink/protocol.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class PowerState {
 public:
  // On mains, battery unknown, until the operator says otherwise.
  hostlink::PowerSetRequest Power();
  // False for a state no machine has (a percentage above 100 that is not "unknown"); *Changed
  // when the source or the battery differs from before.
  bool Set(const hostlink::PowerSetRequest& Power, bool* Changed);
  // The program's continuous execution-state flags; 0 withdraws its ask.
  void SetExecutionState(uint32_t ProcessId, uint32_t Flags);
  // The programs whose flags ask for the system or the display to stay on, in id order.
  std::vector<uint32_t> KeptAwake();
  void ProcessEnded(uint32_t ProcessId);

 private:
  std::mutex Lock_;  // guards both
  hostlink::PowerSetRequest Power_ = {1, hostlink::kPowerUnknownPercent, 0, hostlink::kPowerUnknownMinutes};
  std::map<uint32_t, uint32_t> Flags_;  // by process id; only non-zero flags kept
};
