/*
 * Runs the system's installer as a child process and keeps a registry flag for whether it has run.
 * RunSystemInstaller neither reads nor sets that flag, so its caller has to use SystemInstallerRan
 * and NoteSystemInstallerRan around it. The wait polls, because it must also end at the time limit
 * or at a stop signal.
 */
#include "boot/system_install.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <hostlink/protocol.h>

#include "boot/default_install.h"
#include "boot/program_spawn.h"
#include "boot/registry_key.h"
#include "boot/stop_signals.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kMachineSettings[] = u"\\Registry\\Machine\\SOFTWARE\\ZEV Machine";
constexpr char16_t kInstallerRan[] = u"SystemInstallerRan";
// How long the installer may take before the host gives up on it and boots without it.
constexpr auto kInstallerLimit = std::chrono::seconds(120);
constexpr auto kPollPause = std::chrono::milliseconds(50);

}  // namespace

bool SystemInstallerRan() {
  auto key = RegistryKey::Open(kMachineSettings);
  return key && key->Dword(kInstallerRan).value_or(0) != 0;
}

void NoteSystemInstallerRan() {
  // Create is used because the key may not exist yet.
  if (auto key = RegistryKey::Create(kMachineSettings)) key->SetDword(kInstallerRan, 1);
}

std::vector<std::string> RunSystemInstaller(const std::string& MachineFolder, const std::string& Socket) {
  std::vector<std::string> lines;
  const fs::path program = InstallerFolder() / "ZEVUninW.exe";
  std::error_code ec;
  if (!fs::exists(program, ec)) {
    lines.push_back("the installer is not there: " + program.string());
    return lines;
  }
  // The program sees the machine and its own command line as a program the machine started.
  const std::string commandLine = std::string("\"") + kInstallerFolderDos + "\\" + kInstallerProgram + "\" -I";
  pid_t pid = 0;
  if (!SpawnMachineProgram(program, {"-I"}, commandLine, MachineFolder, Socket, &pid)) {
    lines.push_back("the installer could not be started");
    return lines;
  }
  lines.push_back("running the system's installer: " + commandLine);
  // The steady clock keeps the limit right when the wall clock is changed.
  const auto deadline = std::chrono::steady_clock::now() + kInstallerLimit;
  int status = 0;
  pid_t ended = 0;
  // With WNOHANG the call gives 0 while the child runs, its pid once it has ended and -1 on an
  // error; the last two end the loop.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline &&
         !StopSignalled())
    std::this_thread::sleep_for(kPollPause);
  if (ended != pid) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is short; it collects the child so that no
    // zombie is left.
    waitpid(pid, &status, 0);
    lines.push_back("the installer did not end in time and was stopped");
    return lines;
  }
  // A child ended by a signal has no exit code; -1 makes it count as failed.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  lines.push_back(code == 0 ? "the system's installer ended" : "the system's installer FAILED (exit code " +
                                                                  std::to_string(code) + ")");
  return lines;
}
