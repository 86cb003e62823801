// The machine host: creates a machine folder on first use, installs the default drivers while
// no installer does, boots the drivers its registry names, starts the emulated hardware its
// hardware description lists, serves user-mode programs when asked to, and shuts the machine
// down.
//
//   machine_host [--machine FOLDER] [--virtual-clock]      boot, then shut down
//   machine_host [--machine FOLDER] --serve [--idle-ms N]  boot, serve programs, shut down
//   machine_host [--machine FOLDER] insert X: NAME [--new KIND] | remove X: | eject X: | stop
#include <nt/clock.h>
#include <nt/loader.h>
#include <nt/machine.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "default_install.h"
#include "host_control.h"
#include "host_server.h"
#include "host_session.h"
#include "machine_hardware_start.h"
#include "object.h"
#include "service_boot.h"

namespace {

const char* StartName(ULONG start) {
  static const char* names[] = {"boot", "system", "automatic"};
  return start < 3 ? names[start] : "demand";
}

int Usage() {
  std::fprintf(stderr,
               "usage: machine_host [--machine FOLDER] [--virtual-clock | --serve [--idle-ms N]]\n"
               "       machine_host [--machine FOLDER] insert X: NAME [--new KIND] | remove X: | eject X: | stop\n");
  return 2;
}

bool Number(const char* Text, unsigned* Value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(Text, &end, 10);
  if (!*Text || *end || v > 24ul * 3600 * 1000) return false;
  *Value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The host's account of itself goes to a log file when it serves; each line as it happens.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader of the host's output that goes away must not cut the machine's shutdown short.
  std::signal(SIGPIPE, SIG_IGN);
  std::string folder = "machine";
  bool serve = false, virtualClock = false;
  HostOptions options;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--machine") && i + 1 < argc) {
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--virtual-clock")) {
      virtualClock = true;
    } else if (!std::strcmp(argv[i], "--serve")) {
      serve = true;
    } else if (!std::strcmp(argv[i], "--idle-ms") && i + 1 < argc) {
      if (!Number(argv[++i], &options.IdleMs)) return Usage();
    } else if (argv[i][0] != '-' && command.empty()) {
      for (; i < argc; ++i) command.push_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (!command.empty()) {
    if (serve || virtualClock) return Usage();
    return RunHostCommand(folder, command);
  }
  // Programs outside wait on real time; the virtual clock is for a host on its own.
  if (serve && virtualClock) return Usage();
  if (virtualClock) NtClockUseVirtual(TRUE);

  bool created = !std::filesystem::exists(folder);
  NTSTATUS s = NtMachineAttach(folder.c_str());
  if (!NT_SUCCESS(s)) {
    std::fprintf(stderr, "machine: cannot attach %s (status 0x%08X)\n", folder.c_str(), static_cast<unsigned>(s));
    return 1;
  }
  std::printf("machine: %s%s\n", std::filesystem::absolute(folder).c_str(), created ? " (created)" : "");
  for (const auto& line : InstallDefaults()) std::printf("install: %s\n", line.c_str());

  int failures = 0;
  for (const auto& r : BootServices()) {
    std::printf("boot: %-10s %-9s %-40s 0x%08X%s\n", nt::Narrow(r.Service.Name).c_str(),
                StartName(r.Service.Start), nt::Narrow(r.Service.ImagePath).c_str(),
                static_cast<unsigned>(r.Status), NT_SUCCESS(r.Status) ? " started" : " FAILED");
    if (!NT_SUCCESS(r.Status)) ++failures;
  }

  storage::HardwareDescription description;
  std::unique_ptr<storage::MachineHardware> hardware;
  for (const auto& line : StartMachineHardware(folder, &description, &hardware))
    std::printf("hardware: %s\n", line.c_str());
  if (!hardware) ++failures;

  if (serve) {
    HostServer server;
    std::string error;
    options.MachineFolder = std::filesystem::absolute(folder).lexically_normal().string();
    if (server.Listen(options, hardware.get(), &description, &error)) {
      std::printf("host: serving programs on %s/host.sock\n", options.MachineFolder.c_str());
      std::fflush(stdout);
      server.Run();
      std::printf("host: no longer serving\n");
    } else {
      std::fprintf(stderr, "host: %s\n", error.c_str());
      ++failures;
    }
  }

  std::printf("shutdown: sending the shutdown request to the drivers\n");
  NtShutdownSystem();
  hardware.reset();  // the drives go, their media saved
  NtMachineDetach();
  std::printf("shutdown: registry saved, machine stopped\n");
  return failures ? 1 : 0;
}
