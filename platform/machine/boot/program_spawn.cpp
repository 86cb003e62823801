/*
 * Builds the argument and environment arrays for a child process and starts it without waiting for
 * it; the caller follows the child through Pid.
 */
#include "boot/program_spawn.h"

#include <spawn.h>

#include <cstring>

#include <hostlink/protocol.h>

extern char** environ;

namespace fs = std::filesystem;

bool SpawnMachineProgram(const fs::path& Program, const std::vector<std::string>& Arguments,
                         const std::string& CommandLine, const std::string& MachineFolder, const std::string& Socket,
                         pid_t* Pid) {
  std::vector<std::string> env;
  // The "=" belongs to the comparison, so that only the whole variable name matches. Inherited
  // entries are dropped because a name present twice would leave open which value the program
  // reads.
  const auto ours = [](const char* Entry) {
    for (const char* name : {"ZEV_MACHINE=", "ZEV_COMMAND_LINE=", "ZEV_HOST_SOCKET="})
      if (std::strncmp(Entry, name, std::strlen(name)) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!ours(*e)) env.push_back(*e);
  env.push_back("ZEV_MACHINE=" + fs::absolute(MachineFolder).lexically_normal().string());
  env.push_back("ZEV_COMMAND_LINE=" + CommandLine);
  env.push_back(std::string(hostlink::kHostSocketVariable) + "=" + Socket);
  std::vector<std::string> args = {Program.string()};
  args.insert(args.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of args, so they are taken only once that vector has
  // stopped growing.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return posix_spawn(Pid, Program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
}
