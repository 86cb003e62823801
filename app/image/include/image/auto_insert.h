// The recorder runtime's auto-insert notification, which the engine switches off while it
// closes a session so that the system does not probe the disc half-closed. The application's
// binding of the runtime fills this in; tests give a stand-in.
#pragma once
#include <cstdint>

namespace image {

class AutoInsertSwitch {
 public:
  virtual ~AutoInsertSwitch() = default;
  // True when the runtime answered; *Word 0 means the notification is on.
  virtual bool Query(uint32_t* Word) = 0;
  virtual bool Disable() = 0;
  virtual bool Enable() = 0;
};

// The notification could not be switched off, and the step that names it.
constexpr uint32_t kAutoInsertFailed = 0x80000017;
constexpr uint32_t kAutoInsertStep = 104;

// Switches the notification off for its life when it was on (no switch: nothing to do).
class AutoInsertPause {
 public:
  explicit AutoInsertPause(AutoInsertSwitch* Switch);
  ~AutoInsertPause();
  AutoInsertPause(const AutoInsertPause&) = delete;
  AutoInsertPause& operator=(const AutoInsertPause&) = delete;
  // False when it was on and would not switch off.
  bool Paused() const { return !Failed_; }

 private:
  AutoInsertSwitch* Switch_;
  bool Disabled_ = false, Failed_ = false;
};

}  // namespace image
