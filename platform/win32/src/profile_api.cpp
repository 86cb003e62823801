// Profile calls: the file is read whole, changed in memory and written back whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "profile_text.h"
#include "program_paths.h"
#include "win32/error_codes.h"
#include "win32/profile_api.h"

namespace {

namespace fs = std::filesystem;

// Profiles are small; a larger file is no profile to rewrite.
constexpr std::uintmax_t kMaxProfileBytes = 1u << 20;
constexpr char kWindowsFolder[] = "C:\\WINDOWS\\";
constexpr char kDefaultProfile[] = "win.ini";

// The host file a profile's name stands for; false (the last error set) when it is none of
// drive C.
bool ProfilePath(LPCSTR Name, std::string* Path) {
  std::string dos = Name && *Name ? Name : kDefaultProfile;
  const bool full = dos.size() >= 2 && dos[1] == ':';
  if (!full) dos = kWindowsFolder + dos;
  if (win32::HostPathOf(dos, Path)) return true;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

// The file's text ("" when it does not exist); false (the last error set) when it cannot be read.
bool Load(const std::string& Path, std::string* Text) {
  std::error_code ec;
  Text->clear();
  if (!fs::exists(Path, ec)) return true;
  if (fs::file_size(Path, ec) > kMaxProfileBytes || ec) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *Text = s.str();
  return true;
}

// Writes the file through a new one renamed over it, so that a failure leaves the old whole.
bool Save(const std::string& Path, const std::string& Text) {
  const std::string temporary = Path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Text;
    if (!out.flush()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, Path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Whether Text holds a character that would change the file's lines rather than one value:
// a line break, or what ends a section's or a key's name.
bool Breaks(LPCSTR Text, const char* Enders) { return Text && std::strpbrk(Text, Enders); }

DWORD CopyValue(const std::string& Value, LPSTR Out, DWORD Size) {
  const DWORD n = static_cast<DWORD>(std::min<size_t>(Value.size(), Size - 1));
  std::memcpy(Out, Value.data(), n);
  Out[n] = '\0';
  return n;
}

DWORD CopyList(const std::vector<std::string>& Names, LPSTR Out, DWORD Size) {
  std::string joined;
  for (const std::string& n : Names) joined.append(n).push_back('\0');
  if (joined.size() + 1 <= Size) {
    std::memcpy(Out, joined.data(), joined.size());
    Out[joined.size()] = '\0';
    return static_cast<DWORD>(joined.size());
  }
  if (Size < 2) {
    Out[0] = '\0';
    return 0;
  }
  std::memcpy(Out, joined.data(), Size - 2);
  Out[Size - 2] = Out[Size - 1] = '\0';
  return Size - 2;
}

}  // namespace

WINBASEAPI DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                          LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  std::string path, text;
  if (ProfilePath(lpFileName, &path)) Load(path, &text);
  const win32::ProfileText profile(text);
  if (!lpAppName) return CopyList(profile.Sections(), lpReturnedString, nSize);
  if (!lpKeyName) return CopyList(profile.Keys(lpAppName), lpReturnedString, nSize);
  std::optional<std::string> value = profile.Value(lpAppName, lpKeyName);
  if (!value) {
    value = lpDefault ? lpDefault : "";
    value->erase(value->find_last_not_of(' ') + 1);
  }
  return CopyValue(*value, lpReturnedString, nSize);
}

WINBASEAPI uint32_t GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, int32_t nDefault, LPCSTR lpFileName) {
  std::string path, text;
  if (!lpAppName || !lpKeyName) return static_cast<uint32_t>(nDefault);
  if (ProfilePath(lpFileName, &path)) Load(path, &text);
  const std::optional<std::string> value = win32::ProfileText(text).Value(lpAppName, lpKeyName);
  if (!value) return static_cast<uint32_t>(nDefault);
  const char* p = value->c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  uint32_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
  return negative ? 0u - n : n;
}

WINBASEAPI BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
  std::string path, text;
  if (!lpAppName || !*lpAppName || Breaks(lpAppName, "]\r\n") || Breaks(lpKeyName, "=\r\n") ||
      Breaks(lpString, "\r\n")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ProfilePath(lpFileName, &path) || !Load(path, &text)) return FALSE;
  win32::ProfileText profile(text);
  if (!lpKeyName) profile.RemoveSection(lpAppName);
  else if (!lpString) profile.RemoveKey(lpAppName, lpKeyName);
  else profile.Set(lpAppName, lpKeyName, lpString);
  if (!Save(path, profile.Text())) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
