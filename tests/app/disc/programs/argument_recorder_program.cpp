// A stand-in for another application the hand-off starts: it writes each argument it was given
// on a line of its own to the file beside it named after it with ".args" added, and ends.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return 2;
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  // Written aside and renamed, so that the record appears whole.
  const std::string record = std::string(self, length) + ".args", part = record + ".part";
  HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size() && MoveFileA(part.c_str(), record.c_str()) ? 0 : 4;
}
