/*
 * Starts the programs listed under the Run key of the account the host runs as. The command text
 * of a value is split by ReadRunCommand into a host file and its arguments, then handed to
 * SpawnMachineProgram. A value that fails adds a line to the report and the loop goes on to the
 * next.
 */
#include "boot/logon_programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "boot/host_paths.h"
#include "boot/program_spawn.h"
#include "boot/registry_key.h"
#include "server/caller_identity.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kUsers[] = u"\\Registry\\User\\";
constexpr char16_t kRun[] = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::vector<std::string> Words(const std::string& Text) {
  std::istringstream in(Text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

fs::path ExistingFile(const std::string& DosPath) {
  const fs::path host = ImagePathToHost(std::u16string(DosPath.begin(), DosPath.end()));
  std::error_code ec;
  // Only a regular file counts, so a folder that matches the first words of a command does not end
  // the search.
  return !host.empty() && fs::is_regular_file(host, ec) ? host : fs::path();
}

}  // namespace

bool ReadRunCommand(const std::string& Command, LogonProgram* Out) {
  *Out = {};
  // Filled in before any parsing, so it is set even when the result is false.
  Out->CommandLine = Command;
  if (!Command.empty() && Command[0] == '"') {
    const size_t close = Command.find('"', 1);
    if (close == std::string::npos) return false;
    Out->Program = ExistingFile(Command.substr(1, close - 1));
    Out->Arguments = Words(Command.substr(close + 1));
    return !Out->Program.empty();
  }
  const std::vector<std::string> words = Words(Command);
  std::string name;
  for (size_t i = 0; i < words.size(); ++i) {
    // For C:\Program Files\A\a.exe /s, "C:\Program" is tried first, then "C:\Program
    // Files\A\a.exe", which leaves "/s" as the argument. Words are joined by one space, so longer
    // gaps in the command are not kept.
    name += (i ? " " : "") + words[i];
    Out->Program = ExistingFile(name);
    if (!Out->Program.empty()) {
      Out->Arguments.assign(words.begin() + i + 1, words.end());
      return true;
    }
  }
  return false;
}

std::vector<std::string> StartLogonPrograms(const std::string& MachineFolder, const std::string& Socket) {
  std::vector<std::string> lines;
  const uid_t uid = getuid();
  // The superuser's programs are looked up under the Windows name, not "root".
  const std::string account = uid == 0 ? "Administrator" : AccountName(uid);
  auto key = RegistryKey::Open(kUsers + std::u16string(account.begin(), account.end()) + kRun);
  if (!key) return lines;
  for (const std::u16string& value : key->ValueNames()) {
    const std::optional<std::u16string> command = key->String(value);
    if (!command) continue;
    const std::string name(value.begin(), value.end()), line(command->begin(), command->end());
    LogonProgram p;
    pid_t pid = 0;
    if (!ReadRunCommand(line, &p)) {
      lines.push_back(name + ": no program in \"" + line + "\"");
    } else if (!SpawnMachineProgram(p.Program, p.Arguments, line, MachineFolder, Socket, &pid)) {
      lines.push_back(name + ": could not start " + line);
    } else {
      lines.push_back(name + ": started " + line + " (process " + std::to_string(pid) + ")");
      // Detached, so a program that keeps running does not hold up the ones after it.
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
  }
  return lines;
}
