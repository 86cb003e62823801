/*
 * Starts a program file with CreateProcessA when the verb is "open", and records any other file,
 * folder or verb through shell::Record. The outcome travels in the returned HINSTANCE as a plain
 * number, where values above 32 mean success and the SE_ERR codes below that mean failure. A file
 * that is null, empty or absent ends with SE_ERR_FNF before either path is taken.
 */
#include "shell32/shell_execute.h"

#include <strings.h>

#include <string>

#include "path_text.h"
#include "shell_record.h"

namespace {

constexpr ULONG_PTR kStarted = 33, kRecorded = 42;

HINSTANCE Answer(ULONG_PTR Code) { return reinterpret_cast<HINSTANCE>(Code); }

// The second search refuses a dot that belongs to a folder: in "C:\a.b\tool" the last dot has a
// backslash after it, so the file has no extension.
bool IsProgram(const std::string& File) {
  const size_t dot = File.find_last_of('.');
  if (dot == std::string::npos || File.find('\\', dot) != std::string::npos) return false;
  const char* extension = File.c_str() + dot;
  return strcasecmp(extension, ".exe") == 0 || strcasecmp(extension, ".com") == 0;
}

ULONG_PTR FailureOf(DWORD Error) {
  switch (Error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
    default: return SE_ERR_ACCESSDENIED;
  }
}

}  // namespace

// How the program shows its window is its own affair until windows are drawn.
SHELLAPI HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                                 int) {
  const std::string file = lpFile ? lpFile : "";
  if (file.empty() || !shell::Exists(file)) return Answer(SE_ERR_FNF);
  const std::string parameters = lpParameters ? lpParameters : "";
  const std::string verb = lpOperation && *lpOperation ? lpOperation : "open";
  if (IsProgram(file) && strcasecmp(verb.c_str(), "open") == 0) {
    // The program gets its own name quoted, so that spaces in it never split the command line.
    std::string commandLine = "\"" + file + "\"";
    if (!parameters.empty()) commandLine += " " + parameters;
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        lpDirectory && *lpDirectory ? lpDirectory : nullptr, &start, &started))
      return Answer(FailureOf(GetLastError()));
    // Closing the handles does not end the program; it runs on and nobody here waits for it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return Answer(kStarted);
  }
  // "program" can only come up for a verb other than "open", since opening a program has returned
  // above.
  const char* kind = shell::IsFolder(file) ? "folder" : IsProgram(file) ? "program" : "document";
  std::string line = "ShellExecute " + verb + " " + kind + " " + file;
  if (!parameters.empty()) line += " " + parameters;
  shell::Record(line);
  return Answer(kRecorded);
}
