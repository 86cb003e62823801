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
#include "boot/registry_key.h"
#include "boot/stop_signals.h"

extern char** environ;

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
  std::vector<std::string> env;
  const auto ours = [](const char* Entry) {
    for (const char* name : {"ZEV_MACHINE=", "ZEV_COMMAND_LINE=", "ZEV_HOST_SOCKET="})
      if (std::strncmp(Entry, name, std::strlen(name)) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!ours(*e)) env.push_back(*e);
  env.push_back("ZEV_MACHINE=" + fs::absolute(MachineFolder).lexically_normal().string());
  env.push_back("ZEV_COMMAND_LINE=" + commandLine);
  env.push_back(std::string(hostlink::kHostSocketVariable) + "=" + Socket);
  std::vector<std::string> args = {program.string(), "-I"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    lines.push_back("the installer could not be started");
    return lines;
  }
  lines.push_back("running the system's installer: " + commandLine);
  const auto deadline = std::chrono::steady_clock::now() + kInstallerLimit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline &&
         !StopSignalled())
    std::this_thread::sleep_for(kPollPause);
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    lines.push_back("the installer did not end in time and was stopped");
    return lines;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  lines.push_back(code == 0 ? "the system's installer ended" : "the system's installer FAILED (exit code " +
                                                                  std::to_string(code) + ")");
  return lines;
}
