// Environment variables and the temporary folder of a program of the machine.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "program_environment.h"
#include "win32/environment_api.h"
#include "win32/error_codes.h"

extern char** environ;

namespace {

// The machine's folders under the names Windows gives them; a host value that already names a
// machine folder ("C:\...") was given by a starter on the machine and stays.
struct MachineVariable {
  const char* Name;
  const char* Value;
};
constexpr MachineVariable kMachineVariables[] = {
    {"SystemRoot", "C:\\WINDOWS"},
    {"windir", "C:\\WINDOWS"},
    {"SystemDrive", "C:"},
    {"TEMP", "C:\\WINDOWS\\Temp"},
    {"TMP", "C:\\WINDOWS\\Temp"},
    {"ComSpec", "C:\\WINDOWS\\system32\\cmd.exe"},
};
constexpr char kWindowsFolder[] = "C:\\WINDOWS";

// What SetEnvironmentVariableA changed: "NAME=value" or "NAME" for a removal, latest last.
struct Changes {
  std::mutex Lock;  // guards Entries
  std::vector<std::string> Entries;
};
Changes& ProgramChanges() {
  static Changes changes;
  return changes;
}

std::string NameOf(const std::string& Entry) {
  // A name may begin with "=" (the drives' current folders), so the separator is searched after it.
  const size_t equals = Entry.find('=', 1);
  return equals == std::string::npos ? Entry : Entry.substr(0, equals);
}

bool IsMachinePath(const char* Value) {
  return Value[0] && Value[1] == ':' && (Value[2] == '\0' || Value[2] == '\\');
}

// Sets or removes (Value null) Name in the list, ignoring case.
void Apply(std::vector<std::string>* Entries, const std::string& Name, const char* Value) {
  for (auto it = Entries->begin(); it != Entries->end(); ++it) {
    if (strcasecmp(NameOf(*it).c_str(), Name.c_str()) != 0) continue;
    if (Value)
      *it = Name + "=" + Value;
    else
      Entries->erase(it);
    return;
  }
  if (Value) Entries->push_back(Name + "=" + Value);
}

bool ValidName(LPCSTR Name) { return Name && Name[0] && !std::strchr(Name + 1, '='); }

// Copies Text with its terminator when it fits in Size: the length without the terminator, or
// the size needed with it.
DWORD Answer(const std::string& Text, LPSTR Buffer, DWORD Size) {
  if (!Buffer || Size <= Text.size()) return static_cast<DWORD>(Text.size() + 1);
  std::memcpy(Buffer, Text.c_str(), Text.size() + 1);
  return static_cast<DWORD>(Text.size());
}

}  // namespace

namespace win32 {

std::vector<std::string> ProgramEnvironment() {
  std::vector<std::string> entries;
  for (char** p = environ; p && *p; ++p) entries.emplace_back(*p);
  for (const MachineVariable& v : kMachineVariables) {
    bool given = false;
    for (const std::string& e : entries)
      if (strcasecmp(NameOf(e).c_str(), v.Name) == 0 && e.size() > std::strlen(v.Name) &&
          IsMachinePath(e.c_str() + std::strlen(v.Name) + 1))
        given = true;
    if (!given) Apply(&entries, v.Name, v.Value);
  }
  for (const std::string& change : EnvironmentChanges()) {
    const std::string name = NameOf(change);
    Apply(&entries, name, change.size() > name.size() ? change.c_str() + name.size() + 1 : nullptr);
  }
  return entries;
}

std::optional<std::string> EnvironmentValue(const std::string& Name) {
  for (const std::string& e : ProgramEnvironment()) {
    const std::string name = NameOf(e);
    if (strcasecmp(name.c_str(), Name.c_str()) == 0) return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::string> EnvironmentChanges() {
  Changes& c = ProgramChanges();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Entries;
}

}  // namespace win32

WINBASEAPI DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  std::optional<std::string> value = ValidName(lpName) ? win32::EnvironmentValue(lpName) : std::nullopt;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return Answer(*value, lpBuffer, nSize);
}

WINBASEAPI BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  if (!ValidName(lpName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Changes& c = ProgramChanges();
  std::lock_guard<std::mutex> g(c.Lock);
  // One entry per name, so that the list stays as long as the program's own variables.
  for (auto it = c.Entries.begin(); it != c.Entries.end(); ++it)
    if (strcasecmp(NameOf(*it).c_str(), lpName) == 0) {
      c.Entries.erase(it);
      break;
    }
  c.Entries.push_back(lpValue ? std::string(lpName) + "=" + lpValue : std::string(lpName));
  return TRUE;
}

WINBASEAPI DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  for (const char* p = lpSrc; *p;) {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    std::optional<std::string> value;
    if (close && close > p + 1) value = win32::EnvironmentValue(std::string(p + 1, close));
    if (value) {
      out += *value;
      p = close + 1;
    } else {
      out += *p++;
    }
  }
  if (lpDst && nSize > out.size()) std::memcpy(lpDst, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size() + 1);
}

WINBASEAPI LPSTR GetEnvironmentStringsA() {
  std::string block;
  for (const std::string& e : win32::ProgramEnvironment()) block += e + '\0';
  block += '\0';
  char* copy = static_cast<char*>(std::malloc(block.size()));
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, block.data(), block.size());
  return copy;
}

WINBASEAPI BOOL FreeEnvironmentStringsA(LPSTR lpszEnvironmentBlock) {
  std::free(lpszEnvironmentBlock);
  return TRUE;
}

WINBASEAPI DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::optional<std::string> folder;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"})
    if ((folder = win32::EnvironmentValue(name)) && !folder->empty()) break;
  std::string path = folder && !folder->empty() ? *folder : kWindowsFolder;
  if (path.back() != '\\') path += '\\';
  return Answer(path, lpBuffer, nBufferLength);
}
