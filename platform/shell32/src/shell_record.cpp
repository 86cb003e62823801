/*
 * Appends one line per call, opening and closing the log each time; when the folder or the file
 * cannot be had, the line is dropped silently.
 */
#include "shell_record.h"

#include <windows.h>

#include <mutex>

namespace shell {

void Record(const std::string& Line) {
  static std::mutex lock;
  char folder[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(folder, sizeof folder);
  if (n == 0 || n >= sizeof folder) return;
  const std::string path = std::string(folder, n) + "\\Shell.log";
  const std::string line = Line + "\r\n";
  // Held from opening to closing, or two threads could find the same end and overwrite each
  // other's line.
  std::lock_guard<std::mutex> hold(lock);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER)
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace shell
