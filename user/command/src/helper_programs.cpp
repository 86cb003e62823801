// The helper programs the command processor starts and stops: the hardware wizard, the
// taskbar media icon, the control program and the monitor.
#include <common/profile.h>

#include <cstring>
#include <string>

#include "command_processor.h"
#include "command_texts.h"

namespace {

constexpr size_t kLaunchLineLimit = 299;

std::string OwnFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  std::string file(path, n);
  const size_t cut = file.find_last_of("\\/");
  return cut == std::string::npos ? "" : file.substr(0, cut + 1);
}

// Shown normally: the helper programs decide themselves what to show.
bool Run(const std::string& Application, std::string Line) {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(Application.empty() ? nullptr : Application.c_str(), Line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &start, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

// A program of the processor's own folder, its path in double quotes, with its arguments.
bool RunOwn(const char* Program, const char* Arguments) {
  const std::string path = OwnFolder() + Program;
  std::string line = "\"" + path + "\"";
  if (Arguments) line += std::string(" ") + Arguments;
  return Run(path, line);
}

bool SameText(const std::string& A, const std::string& B) { return strcasecmp(A.c_str(), B.c_str()) == 0; }

}  // namespace

BOOL CmdTrustedLaunchLine(LPCSTR Line, LPCSTR Folder) {
  if (!Line || !Folder || !*Folder) return FALSE;
  std::string line = Line;
  line.erase(0, line.find_first_not_of(" \t"));
  std::string program;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) return FALSE;
    program = line.substr(1, close - 1);
  } else {
    program = line.substr(0, line.find_first_of(" \t"));
  }
  // The program must lie in the folder itself: no other folder, no climbing out of it.
  const std::string folder = Folder;
  if (program.size() <= folder.size() || !SameText(program.substr(0, folder.size()), folder)) return FALSE;
  const std::string name = program.substr(folder.size());
  return name.find_first_of("\\/") == std::string::npos && name != "." && name != "..";
}

void CmdAddNewDrive() {
  char fallback[MAX_PATH];
  if (Run("", "HOTADDW.EXE ADDNEWDRIVE")) return;
  Run("", CmdText(5071, fallback, sizeof fallback));
}

void CmdStartTaskbarIcon() { RunOwn("MEKWTRAY.EXE", nullptr); }
void CmdKillTaskbarIcon() { RunOwn("MEKWTRAY.EXE", "EXIT"); }

void CmdKillAll() {
  const unsigned int mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  CmdKillTaskbarIcon();
  // The configured command line comes from a file others may write: it runs only when it
  // starts a program of this folder, as the icon program installed with the system does.
  char launch[kLaunchLineLimit + 1] = {};
  if (!ProfileGetString(MekGetIniFileName(), "Preferences", "TaskbarIconLaunch", launch, sizeof launch)) launch[0] = '\0';
  if (launch[0] && CmdTrustedLaunchLine(launch, OwnFolder().c_str()))
    Run("", std::string(launch) + " EXIT");
  else if (launch[0])
    OutputDebugStringA((std::string("command processor: taskbar icon launch line not run: ") + launch).c_str());
  RunOwn("ZEVCTRLW.EXE", "EXIT");
  RunOwn("ZEVMon_W.EXE", "EXIT");
  SetErrorMode(mode);
}
