// The machine host: creates a machine folder on first use, lays out the system's installer and
// has it install the system on the machine's first boot, boots the drivers its registry names,
// starts the emulated hardware its hardware description lists, serves user-mode programs when
// asked to, and shuts the machine down. Every mode holds the machine's lock from before the
// first file is read until the last one is saved; SIGTERM and SIGINT stop it in every state,
// its files saved.
#include <nt/clock.h>
#include <nt/io_fs.h>
#include <nt/loader.h>
#include <nt/machine.h>
#include <nt/workqueue.h>
#include <storage/medium.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "boot/application_install.h"
#include "boot/default_install.h"
#include "boot/drives_taken_in.h"
#include "boot/host_paths.h"
#include "boot/logon_programs.h"
#include "boot/machine_hardware_start.h"
#include "boot/machine_lock.h"
#include "boot/media_save.h"
#include "boot/os_family_files.h"
#include "boot/outside_components.h"
#include "boot/pending_renames.h"
#include "boot/registry_aside.h"
#include "boot/service_boot.h"
#include "boot/stop_signals.h"
#include "boot/system_install.h"
#include "hostlink/channel.h"
#include "control/host_control.h"
#include "ob/object.h"
#include "requests/host_kernel_events.h"
#include "server/host_server.h"
#include "server/host_session.h"

namespace {

// Exit codes: a failure (said on stderr), a command line not understood, another host holding
// the machine.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAnotherHost = 3;
// How long shutdown waits for work the drivers queued before it stops without it.
constexpr unsigned kShutdownWorkMs = 30000;
// How long a serving host waits for the file system to take in the CD drives before it serves.
constexpr unsigned kDrivesTakenInMs = 20000;

const char* StartName(ULONG start) {
  static const char* names[] = {"boot", "system", "automatic"};
  return start < 3 ? names[start] : "demand";
}

int Usage() {
  std::fprintf(stderr,
               "usage: machine_host [--machine FOLDER] [--reset-registry] [--virtual-clock | --serve [--idle-ms N]]\n"
               "       machine_host [--machine FOLDER] insert X: NAME [--new KIND | --as KIND [--appendable]]\n"
               "       machine_host [--machine FOLDER] image X: NAME | remove X: | eject X: | stop\n"
               "       machine_host [--machine FOLDER] power [mains | battery PERCENT [MINUTES]]\n"
               "       machine_host [--machine FOLDER] power off | suspend | resume | logoff | lock | unlock\n"
               "  --serve           boot, serve programs until stopped or idle, shut down\n"
               "  --reset-registry  move a registry.reg that does not load aside (dated) and start from defaults\n"
               "  --new KIND        a new blank disc of a kind: %s\n"
               "  --as KIND         an image another tool made, as a disc of one of those kinds\n"
               "  image X: NAME     the disc in X: written out as the new plain image NAME\n",
               storage::ProfileNames().c_str());
  return kExitUsage;
}

// The longest idle time a serving host waits for its next program: a day.
constexpr unsigned kMaxIdleMs = 24u * 3600 * 1000;

// Attaches the machine's registry. One that does not load is left as it is: the host stops
// here, or moves it aside when told to.
bool AttachRegistry(const std::string& Folder, bool ResetRegistry) {
  NTSTATUS s = NtMachineAttach(Folder.c_str());
  if (s == STATUS_REGISTRY_CORRUPT && ResetRegistry) {
    std::string copy, error;
    if (!MoveRegistryAside(Folder, &copy, &error)) {
      std::fprintf(stderr, "machine: %s\n", error.c_str());
      return false;
    }
    std::printf("machine: registry.reg did not load; moved aside to %s, starting from the defaults\n", copy.c_str());
    s = NtMachineAttach(Folder.c_str());
  }
  if (s == STATUS_REGISTRY_CORRUPT) {
    std::fprintf(stderr,
                 "machine: %s/registry.reg does not load (see above) and is left as it is. Mend it, or start "
                 "with --reset-registry to move it aside and start from the defaults\n",
                 Folder.c_str());
    return false;
  }
  if (!NT_SUCCESS(s)) {
    std::fprintf(stderr, "machine: cannot attach %s (status 0x%08X)\n", Folder.c_str(), static_cast<unsigned>(s));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The host's account of itself goes to a log file when it serves; each line as it happens.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader of the host's output that goes away must not cut the machine's shutdown short.
  std::signal(SIGPIPE, SIG_IGN);
  std::string folder = "machine";
  bool serve = false, virtualClock = false, resetRegistry = false;
  HostOptions options;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--machine") && i + 1 < argc) {
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--virtual-clock")) {
      virtualClock = true;
    } else if (!std::strcmp(argv[i], "--serve")) {
      serve = true;
    } else if (!std::strcmp(argv[i], "--reset-registry")) {
      resetRegistry = true;
    } else if (!std::strcmp(argv[i], "--idle-ms") && i + 1 < argc) {
      if (!DecimalNumber(argv[++i], kMaxIdleMs, &options.IdleMs)) {
        std::fprintf(stderr, "machine_host: --idle-ms takes a number of milliseconds from 0 to %u, not \"%s\"\n",
                     kMaxIdleMs, argv[i]);
        return kExitUsage;
      }
    } else if (argv[i][0] != '-' && command.empty()) {
      for (; i < argc; ++i) command.push_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (!command.empty()) {
    if (serve || virtualClock || resetRegistry) return Usage();
    return RunHostCommand(folder, command);
  }
  // Programs outside wait on real time; the virtual clock is for a host on its own.
  if (serve && virtualClock) return Usage();
  if (virtualClock) NtClockUseVirtual(TRUE);
  CatchStopSignals();

  bool created = !std::filesystem::exists(folder);
  MachineLock lock;
  {
    std::string error;
    bool another = false;
    if (!lock.Take(folder, &error, &another)) {
      std::fprintf(stderr, "host: %s\n", error.c_str());
      return another ? kExitAnotherHost : kExitFailed;
    }
  }
  // The hardware description is checked before anything is booted: a machine whose drives
  // cannot be known is not started.
  storage::HardwareDescription description;
  {
    std::string error;
    if (!storage::LoadHardware(folder, &description, &error)) {
      std::fprintf(stderr, "hardware: hardware.ini refused: %s; the machine is not started\n", error.c_str());
      return kExitFailed;
    }
  }
  if (!AttachRegistry(folder, resetRegistry)) return kExitFailed;
  std::printf("machine: %s%s\n", std::filesystem::absolute(folder).c_str(), created ? " (created)" : "");
  // As the Session Manager does, before any driver or installed file is touched.
  for (const auto& line : ApplyPendingRenames()) std::printf("pending rename: %s\n", line.c_str());
  for (const auto& line : InstallDefaults()) std::printf("install: %s\n", line.c_str());
  for (const auto& line : LayOutOsFamilyFiles()) std::printf("os: %s\n", line.c_str());
  for (const auto& line : LayOutOutsideComponents()) std::printf("outside: %s\n", line.c_str());
  KernelEventRouting kernelEvents(folder);
  options.MachineFolder = std::filesystem::absolute(folder).lexically_normal().string();

  // A machine's first boot serves the system's installer, on a socket of its own, before any
  // of its drivers loads; what it installs boots right after.
  int failures = 0;
  if (!SystemInstallerRan() && !StopSignalled()) {
    HostServer installing;
    HostOptions installOptions = options;
    installOptions.SocketName = hostlink::kInstallerSocketName;
    installOptions.IdleMs = kMaxIdleMs;  // until the installer has ended
    std::string error;
    if (installing.Listen(installOptions, nullptr, &description, &error)) {
      std::thread serving([&installing] { installing.Run(); });
      const std::string socket = hostlink::SocketPath(installOptions.MachineFolder, hostlink::kInstallerSocketName);
      for (const auto& line : RunSystemInstaller(folder, socket)) std::printf("install: %s\n", line.c_str());
      installing.Stop();
      serving.join();
      NoteSystemInstallerRan();
    } else {
      std::fprintf(stderr, "host: cannot serve the system's installer: %s\n", error.c_str());
      ++failures;
    }
  }
  for (const auto& line : InstallDiagnosticsDrivers()) std::printf("install: %s\n", line.c_str());
  // After the system's installer, which takes away what an earlier install of the system left.
  for (const auto& line : InstallApplication(HostProgramFolder())) std::printf("install: %s\n", line.c_str());

  if (!StopSignalled()) {
    std::vector<std::string> started;
    if (!StartOutsideDrivers(&started)) ++failures;
    for (const auto& line : started) std::printf("boot: %s\n", line.c_str());
    for (const auto& r : BootServices()) {
      std::printf("boot: %-10s %-9s %-40s 0x%08X%s\n", nt::Narrow(r.Service.Name).c_str(),
                  StartName(r.Service.Start), nt::Narrow(r.Service.ImagePath).c_str(),
                  static_cast<unsigned>(r.Status), NT_SUCCESS(r.Status) ? " started" : " FAILED");
      if (!NT_SUCCESS(r.Status)) ++failures;
    }
  }

  // The machine's own CD file system, there before the drives come as on Windows.
  bool isoStarted = false;
  if (!StopSignalled()) {
    NTSTATUS s = NtStartIsoFileSystem();
    isoStarted = NT_SUCCESS(s);
    std::printf("boot: ISO 9660 file system 0x%08X%s\n", static_cast<unsigned>(s), isoStarted ? " started" : " FAILED");
    if (!isoStarted) ++failures;
  }

  std::unique_ptr<storage::MachineHardware> hardware;
  if (!StopSignalled()) {
    for (const auto& line : StartMachineHardware(&description, &hardware)) std::printf("hardware: %s\n", line.c_str());
    if (!hardware) ++failures;
  }

  // A machine whose drives did not start is not served: its programs would find no drives.
  if (serve && !hardware && !StopSignalled())
    std::fprintf(stderr, "host: not serving: the machine's hardware did not start (see above)\n");
  if (serve && hardware && !StopSignalled()) {
    const std::string missing = WaitForCdDrivesTakenIn(description, kDrivesTakenInMs);
    for (char letter : missing)
      std::printf("host: the file system has not taken in drive %c: yet; its discs may not mount at first\n", letter);
    HostServer server;
    std::string error;
    if (server.Listen(options, hardware.get(), &description, &error)) {
      std::printf("host: serving programs on %s/host.sock\n", options.MachineFolder.c_str());
      const std::string socket = hostlink::SocketPath(options.MachineFolder);
      for (const auto& line : StartLogonPrograms(options.MachineFolder, socket)) std::printf("logon: %s\n", line.c_str());
      std::fflush(stdout);
      server.Run();
      std::printf("host: no longer serving\n");
    } else {
      std::fprintf(stderr, "host: %s\n", error.c_str());
      ++failures;
    }
  }
  if (StopSignalled()) std::printf("host: stop signal received\n");

  std::printf("shutdown: sending the shutdown request to the drivers\n");
  NtShutdownSystem();
  if (isoStarted) NtStopIsoFileSystem();
  if (hardware) {
    for (const auto& line : SaveAllMedia(*hardware, description)) {
      std::fprintf(stderr, "shutdown: %s\n", line.c_str());
      ++failures;
    }
  }
  hardware.reset();  // the drives go
  // Work the drivers queued as the machine went down still reads their memory and the
  // registry: both stay until it is done.
  const bool workDone = NtWaitForSystemWork(kShutdownWorkMs);
  if (!workDone) {
    std::fprintf(stderr, "shutdown: the drivers' work did not end within %u s; the machine stops without it\n",
                 kShutdownWorkMs / 1000);
    ++failures;
  }
  if (workDone) StopOutsideDrivers();
  NTSTATUS saved = NtRegistrySave();
  if (workDone) NtMachineDetach();
  if (NT_SUCCESS(saved)) {
    std::printf("shutdown: registry saved, machine stopped\n");
  } else {
    std::fprintf(stderr, "shutdown: registry NOT saved (status 0x%08X); machine stopped\n", static_cast<unsigned>(saved));
    ++failures;
  }
  if (!workDone) {
    // Tearing the process down under running work would crash it: leave at once.
    std::fflush(nullptr);
    std::_Exit(kExitFailed);
  }
  return failures ? kExitFailed : 0;
}
