// The machine host serving user-mode programs: one Unix socket in the machine folder, one
// session per connected program, each with the program's identity as the host system vouches
// for it. The caller holds the machine's lock (boot/machine_lock.h) while it serves.
#pragma once
#include <hostlink/protocol.h>
#include <storage/hardware.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "requests/clipboard_store.h"
#include "requests/host_broadcasts.h"
#include "requests/named_objects.h"
#include "requests/power_state.h"
#include "requests/window_directory.h"
#include "server/program_records.h"

struct HostOptions {
  std::string MachineFolder;
  // Stop this long after the last program went (and after the start when none comes).
  unsigned IdleMs = 5000;
  // The socket's name in the machine folder.
  std::string SocketName = hostlink::kSocketName;
};

class HostSession;

class HostServer {
 public:
  HostServer() = default;
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Listens on the machine's socket. False with *Error when the socket cannot be made.
  bool Listen(const HostOptions& Options, storage::MachineHardware* Hardware,
              storage::HardwareDescription* Description, std::string* Error);
  // Serves until an administrator asks the host to stop, a stop signal comes (boot/stop_signals.h), or no program has
  // been connected for the idle time. Every session's handles are closed when it returns.
  void Run();
  // Ends Run from any thread.
  void Stop();

  // What sessions reach of the machine.
  const std::string& MachineFolder() const { return Options_.MachineFolder; }
  storage::MachineHardware* Hardware() const { return Hardware_; }
  storage::HardwareDescription* Description() const { return Description_; }
  std::mutex& MediumLock() { return MediumLock_; }
  NamedObjects& Named() { return Named_; }
  ProgramRecords& Programs() { return Programs_; }
  WindowDirectory& Windows() { return Windows_; }
  ClipboardStore& Clipboard() { return Clipboard_; }
  HostBroadcasts& Broadcasts() { return Broadcasts_; }
  PowerState& Power() { return Power_; }

 private:
  void RunServing();
  void Accept();
  void ReapEnded();

  HostOptions Options_;
  storage::MachineHardware* Hardware_ = nullptr;
  storage::HardwareDescription* Description_ = nullptr;
  int ListenFd_ = -1;
  int StopPipe_[2] = {-1, -1};
  std::string SocketPath_;
  // Outlive the sessions, which let go of what they hold in them as they end.
  NamedObjects Named_;
  WindowDirectory Windows_;
  ClipboardStore Clipboard_;
  HostBroadcasts Broadcasts_{Windows_};
  PowerState Power_;
  ProgramRecords Programs_{&Named_, &Windows_, &Power_};
  std::mutex Lock_;  // guards Sessions_
  std::vector<std::unique_ptr<HostSession>> Sessions_;
  std::mutex MediumLock_;
  std::atomic<bool> Stopping_{false};
};
