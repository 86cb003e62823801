// Paths next to the library's own file: the command processor and the component INI file.
#include "api_globals.h"

namespace {

constexpr char kCommandProcessor[] = "ZEV\\ZEVCMD_W.EXE";
constexpr char kComponentIni[] = "ZEV\\ZEV.INI";
constexpr size_t kCommandTextLimit = 99;
constexpr size_t kCommandLineSize = 260;

// The folder of the library's file with its separator, and which separator the path uses; the
// module is found by an address inside it, so a renamed file is found as well.
bool OwnFolder(std::string* Folder, char* Separator) {
  HMODULE self = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&OwnFolder), &self))
    return false;
  const DWORD n = GetModuleFileNameA(self, path, sizeof path);
  if (n == 0 || n >= sizeof path) return false;
  std::string file(path, n);
  const size_t cut = file.find_last_of("\\/");
  if (cut == std::string::npos) return false;
  *Separator = file[cut];
  *Folder = file.substr(0, cut + 1);
  return true;
}

// Folder + Relative with Relative's separators made the folder's; false when it does not fit.
bool BuildNextToLibrary(const char* Relative, char* Out, size_t Size) {
  std::string folder;
  char separator = '\\';
  if (!OwnFolder(&folder, &separator)) return false;
  std::string path = folder + Relative;
  for (size_t i = folder.size(); i < path.size(); ++i)
    if (path[i] == '\\') path[i] = separator;
  if (path.size() >= Size) return false;
  std::memcpy(Out, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

LPCSTR MekGetIniFileName() {
  std::call_once(gApi.IniPathOnce,
                 [] { if (!BuildNextToLibrary(kComponentIni, gApi.IniPath, sizeof gApi.IniPath)) gApi.IniPath[0] = '\0'; });
  return gApi.IniPath;
}

BOOL MekCommand(LPCSTR Command) {
  std::call_once(gApi.CommandPathOnce, [] {
    if (!BuildNextToLibrary(kCommandProcessor, gApi.CommandPath, sizeof gApi.CommandPath)) gApi.CommandPath[0] = '\0';
  });
  if (!gApi.CommandPath[0]) return FALSE;
  char text[kCommandTextLimit + 1];
  ApiCopyField(text, Command);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string line = std::string("\"") + gApi.CommandPath + "\" " + text;
  if (line.size() >= kCommandLineSize) line.resize(kCommandLineSize - 1);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION started = {};
  const unsigned int mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const BOOL ok = CreateProcessA(gApi.CommandPath, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                                 &started);
  SetErrorMode(mode);
  if (!ok) return FALSE;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return TRUE;
}
