// The machine host: creates a machine folder on first use, installs the default drivers while
// no installer does, boots the drivers its registry names, starts the emulated hardware its
// hardware description lists, and shuts the machine down.
//
//   machine_host [--machine FOLDER] [--virtual-clock]
#include <nt/clock.h>
#include <nt/loader.h>
#include <nt/machine.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "default_install.h"
#include "machine_hardware_start.h"
#include "object.h"
#include "service_boot.h"

namespace {

const char* StartName(ULONG start) {
  static const char* names[] = {"boot", "system", "automatic"};
  return start < 3 ? names[start] : "demand";
}

int Usage() {
  std::fprintf(stderr, "usage: machine_host [--machine FOLDER] [--virtual-clock]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = "machine";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--machine") && i + 1 < argc) {
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--virtual-clock")) {
      NtClockUseVirtual(TRUE);
    } else {
      return Usage();
    }
  }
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

  std::unique_ptr<storage::MachineHardware> hardware;
  for (const auto& line : StartMachineHardware(folder, &hardware)) std::printf("hardware: %s\n", line.c_str());
  if (!hardware) ++failures;

  std::printf("shutdown: sending the shutdown request to the drivers\n");
  NtShutdownSystem();
  hardware.reset();  // the drives go, their media saved
  NtMachineDetach();
  std::printf("shutdown: registry saved, machine stopped\n");
  return failures ? 1 : 0;
}
