// Programs this one starts, each a process of its own that reaches the host by itself, and the
// calling process's own command line and end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "local_objects.h"
#include "process_globals.h"
#include "program_environment.h"
#include "program_paths.h"
#include "win32/error_codes.h"

extern char** environ;

namespace {

// The command line a started program is given, exactly as its starter wrote it.
constexpr char kCommandLineVariable[] = "ZEV_COMMAND_LINE";
// What a program killed by a signal it was not sent by TerminateProcess ends with.
constexpr DWORD kKilledExitCode = 0xC000013A;

// The environment of a new program: the starter's own, or the block it gave ("A=B\0...\0\0"),
// with the machine's folder and the command line set.
std::vector<std::string> ChildEnvironment(const char* Block, const std::string& CommandLine, int ExitCodeFd) {
  std::vector<std::string> env;
  if (Block) {
    for (const char* p = Block; *p; p += std::strlen(p) + 1) env.emplace_back(p);
  } else {
    for (char** p = environ; *p; ++p) env.emplace_back(*p);
  }
  auto set = [&](const std::string& Name, const std::string& Value) {
    for (std::string& e : env)
      if (e.compare(0, Name.size() + 1, Name + "=") == 0) return void(e = Name + "=" + Value);
    env.push_back(Name + "=" + Value);
  };
  // What this program set is inherited; the machine's own variables the child makes itself.
  if (!Block) {
    for (const std::string& change : win32::EnvironmentChanges()) {
      const size_t equals = change.find('=', 1);
      const std::string name = change.substr(0, equals);
      std::erase_if(env, [&](const std::string& e) { return strncasecmp(e.c_str(), (name + "=").c_str(), name.size() + 1) == 0; });
      if (equals != std::string::npos) env.push_back(change);
    }
  }
  set("ZEV_MACHINE", win32::MachineFolder());
  set(kCommandLineVariable, CommandLine);
  set(win32::kExitCodeFdVariable, std::to_string(ExitCodeFd));
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> p;
  for (std::string& s : Strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The whole code a program that ended through ExitProcess wrote, or false.
bool ReadWholeExitCode(int Fd, DWORD* Code) {
  uint8_t bytes[sizeof(DWORD)];
  if (read(Fd, bytes, sizeof bytes) != sizeof bytes) return false;
  std::memcpy(Code, bytes, sizeof bytes);
  return true;
}

// Waits for the program to end and signals its object; the object lives until then.
void WatchProcess(std::shared_ptr<win32::ProcessObject> Process, int ExitCodeFd) {
  int status = 0;
  while (waitpid(Process->Pid, &status, 0) < 0 && errno == EINTR) {
  }
  DWORD code = kKilledExitCode;
  if (WIFEXITED(status)) {
    // The low byte the host system kept must agree with a whole code the program wrote.
    DWORD whole = 0;
    code = WEXITSTATUS(status);
    if (ReadWholeExitCode(ExitCodeFd, &whole) && (whole & 0xFF) == code) code = whole;
  } else if (Process->TerminateCode != STILL_ACTIVE) {
    code = Process->TerminateCode;
  }
  close(ExitCodeFd);
  Process->ExitCode = code;
  KeSetEvent(&Process->Ended, 0, FALSE);
}

}  // namespace

WINBASEAPI BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                               LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName && !lpCommandLine) || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string commandLine = lpCommandLine ? lpCommandLine : lpApplicationName;
  std::vector<std::string> args = win32::SplitCommandLine(commandLine);
  const std::string name = lpApplicationName ? lpApplicationName : (args.empty() ? "" : args[0]);
  std::string program, folder;
  if (!win32::FindModuleFile(name, &program) || access(program.c_str(), X_OK) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (lpCurrentDirectory && !win32::HostPathOf(lpCurrentDirectory, &folder)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (args.empty()) args.push_back(name);
  // The read end stays here, non-blocking: it is read once the program has ended. The write
  // end is inherited by the program alone, and closed here once it runs.
  int exitCodePipe[2];
  if (pipe2(exitCodePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return FALSE;
  }
  const int childFd = exitCodePipe[1];
  std::vector<std::string> env =
      ChildEnvironment(static_cast<const char*>(lpEnvironment), commandLine, childFd);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
  // Onto itself: the program keeps the descriptor across exec (close-on-exec is cleared).
  posix_spawn_file_actions_adddup2(&files, childFd, childFd);
  auto process = std::make_shared<win32::ProcessObject>();
  const int r = posix_spawn(&process->Pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  close(childFd);
  if (r != 0) {
    close(exitCodePipe[0]);
    SetLastError(r == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::thread(WatchProcess, process, exitCodePipe[0]).detach();
  // The new program's main thread is waited for as the program itself.
  lpProcessInformation->hProcess = win32::InsertHandle(process);
  lpProcessInformation->hThread = win32::InsertHandle(process);
  lpProcessInformation->dwProcessId = static_cast<DWORD>(process->Pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(process->Pid);
  return TRUE;
}

WINBASEAPI BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  return win32::ExitCodeOf<win32::ProcessObject>(hProcess, lpExitCode);
}

WINBASEAPI BOOL TerminateProcess(HANDLE hProcess, DWORD uExitCode) {
  auto process = win32::ObjectAs<win32::ProcessObject>(hProcess);
  if (!process) return FALSE;
  if (process->ExitCode != STILL_ACTIVE) return TRUE;
  DWORD unset = STILL_ACTIVE;
  process->TerminateCode.compare_exchange_strong(unset, uExitCode);
  kill(process->Pid, SIGKILL);
  return TRUE;
}

WINBASEAPI LPSTR GetCommandLineA() {
  static std::string* line = [] {
    const char* given = std::getenv(kCommandLineVariable);
    if (given) return new std::string(given);
    // Started from outside the machine: the program's own arguments, quoted where needed.
    std::string built;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    std::string arg;
    for (int c; f && (c = std::fgetc(f)) != EOF;) {
      if (c) {
        arg.push_back(static_cast<char>(c));
        continue;
      }
      if (!built.empty()) built.push_back(' ');
      built += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
      arg.clear();
    }
    if (f) std::fclose(f);
    return new std::string(built);
  }();
  return line->data();
}

WINBASEAPI __attribute__((noreturn)) VOID ExitProcess(DWORD uExitCode) {
  std::fflush(nullptr);
  // A starter of this machine hears the whole code, beyond the byte the exit status holds.
  if (win32::StarterExitCodeFd() >= 0) {
    [[maybe_unused]] ssize_t n = write(win32::StarterExitCodeFd(), &uExitCode, sizeof uExitCode);
  }
  _exit(static_cast<int>(uExitCode));
}

WINBASEAPI HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
WINBASEAPI DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
