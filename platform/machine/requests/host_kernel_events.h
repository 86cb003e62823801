// What the kernel raises for someone at the machine: hard-error pop-ups, answered from a script
// in the machine folder (no one sits at the screen), and volume events, which the host reports
// in its log.
#pragma once
#include <ntddk.h>
#include <nt/io_fs.h>

#include <mutex>
#include <string>
#include <vector>

// The script: the file "hard_error_answers" in the machine folder, one answer a line ("retry"
// or "cancel"), taken in order, one per pop-up. Without a script, or once it is used up, every
// pop-up is cancelled, as a user who closes the box would.
constexpr char kHardErrorAnswersFile[] = "hard_error_answers";

class HardErrorScript {
 public:
  // Reads the script of a machine folder (none when the file is missing).
  explicit HardErrorScript(const std::string& MachineFolder);
  // The next answer; *Said is the line as the log shows it.
  NT_HARD_ERROR_RESPONSE Next(std::string* Said);

 private:
  std::mutex Lock_;  // pop-ups come from worker threads
  std::vector<std::string> Answers_;
  size_t Next_ = 0;
};

// Sets the host's responder and volume-event listener for as long as the object lives.
class KernelEventRouting {
 public:
  explicit KernelEventRouting(const std::string& MachineFolder);
  ~KernelEventRouting();
  KernelEventRouting(const KernelEventRouting&) = delete;
  KernelEventRouting& operator=(const KernelEventRouting&) = delete;

 private:
  HardErrorScript Script_;
};
