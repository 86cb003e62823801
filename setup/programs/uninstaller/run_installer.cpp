/*
 * Runs the installer DLL for a command line and gives the outcome as text in the caller's buffer
 * and as an exit code. Parse turns the arguments into Options; the DLL then comes from the given
 * folder or the program's own on install, and from the installed copy on uninstall. Its setup
 * export writes into the same buffer, between the banner and the closing line, so TextOut keeps
 * one position for both. A fresh install ends by deleting copies of two DLLs from the system
 * folders.
 */
#include "run_installer.h"

#include <setup/installer_exports.h>
#include <shell32/shell_folders.h>
#include <strings.h>

#include <cstring>

namespace {

constexpr char kInstallerDll[] = "ZEVInstW.DLL";
constexpr char kApiDll[] = "ZEVAPI_W.DLL";
constexpr char kSharedDllFolder[] = "\\Common Files\\Korvane Shared\\9.0\\DLLShared";
constexpr char kX86Suffix[] = " (x86)";

constexpr char kBanner[] = "ZEV Driver Component Installer/Uninstaller\nbuild 9.10.78a\n";
constexpr char kInvalid[] = "ERROR:  invalid argument specified\n";
constexpr char kHelp[] =
    "valid arguments:\n -D:<path> = path to zevinst.dll\n -H = show this help information\n -I = install\n"
    " -Q = don't show output\n -U = uninstall\n";
constexpr char kCannotLoad[] = "ERROR:  cannot load zevinst.dll\n";
constexpr char kAlreadyUninstalled[] = "ZEV is already uninstalled\n";
constexpr char kUninstallFailed[] = "ERROR:  uninstall failed\n";
constexpr char kInstallFailed[] = "ERROR:  install failed\n";
constexpr char kNewerInstalled[] = "a newer ZEV is already installed\n";
constexpr char kAlreadyInstalled[] = "ZEV is already installed\n";
constexpr char kUpgraded[] = "ZEV was successfully upgraded\n";
constexpr char kUninstalled[] = "ZEV was successfully uninstalled\n";
constexpr char kInstalled[] = "ZEV was successfully installed\n";

struct Options {
  bool Help = false, Install = false, Uninstall = false, Quiet = false, Invalid = false;
  std::string Folder;  // of the installer DLL on install; empty: the program's own folder
};

// Room counts the terminator. With Room 10 a text of 12 characters is cut to 9, Room becomes 1 and
// later calls add nothing.
struct TextOut {
  LPSTR At;
  DWORD Room;
  void Add(const char* Text) {
    if (!At || Room <= 1) return;
    const size_t n = std::min<size_t>(std::strlen(Text), Room - 1);
    std::memcpy(At, Text, n);
    At += n;
    Room -= static_cast<DWORD>(n);
    *At = '\0';
  }
};

bool IsFolder(const std::string& Path) {
  const DWORD a = GetFileAttributesA(Path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash);
}

Options Parse(const std::vector<std::string>& Arguments) {
  Options o;
  for (size_t i = 1; i < Arguments.size(); ++i) {
    const std::string& a = Arguments[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) {
      o.Invalid = true;
      continue;
    }
    const char letter = static_cast<char>(toupper(static_cast<unsigned char>(a[1])));
    // -D: with no path has three characters, so it fails this test and is refused by the length
    // test below.
    if (letter == 'D' && a.size() > 3 && (a[2] == ':' || a[2] == '=')) {
      // The folder the installer DLL is taken from; one that is not there is refused.
      o.Folder = a.substr(3);
      if (o.Folder.size() > kFolderOptionLimit || !IsFolder(o.Folder)) o.Invalid = true;
      continue;
    }
    if (a.size() != 2) {
      o.Invalid = true;
      continue;
    }
    switch (letter) {
      case '?':
      case 'H': o.Help = true; break;
      case 'I': o.Install = true; break;
      case 'U': o.Uninstall = true; break;
      case 'Q': o.Quiet = true; break;
      default: o.Invalid = true;
    }
  }
  if (o.Install && o.Uninstall) o.Invalid = true;
  return o;
}

std::string SystemFolder() {
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string WindowsFolder() {
  char path[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// The installed copy for an uninstall: in the shared DLL folder of the Program Files folder,
// or of its 32-bit twin.
HMODULE LoadInstalledCopy() {
  char programFiles[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles))) return nullptr;
  // With C:\Program Files this tries that folder, then C:\Program Files (x86); the first DLL that
  // loads is used.
  for (const char* suffix : {"", kX86Suffix}) {
    const std::string path = std::string(programFiles) + suffix + kSharedDllFolder + "\\" + kInstallerDll;
    if (HMODULE library = LoadLibraryA(path.c_str())) return library;
  }
  return nullptr;
}

const char* ResultText(DWORD Result, bool Install) {
  // Result is a set of bits and more than one may be set, so the order of the tests ranks them: a
  // failure hides the other outcomes.
  if (Result & kZevFailed) return Install ? kInstallFailed : kUninstallFailed;
  if (Result & kZevNewerInstalled) return kNewerInstalled;
  if (Result & kZevSameInstalled) return kAlreadyInstalled;
  if (Result & kZevNothingRemoved) return kAlreadyUninstalled;
  if (Result & kZevOtherCopy) return kUpgraded;
  return Install ? kInstalled : kUninstalled;
}

// Texts left out with -Q: all but the errors.
bool IsQuietText(const char* Text) {
  static const char kErrorMark[] = "ERROR";
  return std::strncmp(Text, kErrorMark, sizeof kErrorMark - 1) != 0;
}

}  // namespace

int RunInstaller(const std::vector<std::string>& Arguments, LPSTR Text, DWORD Size) {
  TextOut out = {Text, Size};
  if (Text && Size) Text[0] = '\0';
  const Options o = Parse(Arguments);
  if (!o.Quiet) out.Add(kBanner);
  if (o.Invalid) {
    out.Add(kInvalid);
    return kInstallerExitFailed;
  }
  if (o.Help) {
    out.Add(kHelp);
    return 0;
  }
  if (!o.Install && !o.Uninstall) return 0;
  const std::string self = Arguments.empty() ? std::string() : Arguments[0];
  // Libraries by full path only: never from the current folder or a search path.
  HMODULE library = nullptr;
  if (o.Install) {
    const std::string folder = o.Folder.empty() ? FolderOf(self) : o.Folder;
    // A program name without a backslash gives an empty folder. The path would then begin at the
    // root of the current drive, so loading is not tried and the install ends with kCannotLoad.
    if (!folder.empty()) library = LoadLibraryA((folder + "\\" + kInstallerDll).c_str());
  } else {
    library = LoadInstalledCopy();
  }
  auto setup = library ? LibraryExport<ZevSetup1Function>(library, "ZevSetup1") : nullptr;
  // A DLL without the export is treated like one that is missing. On install that is an error; on
  // uninstall it means there is nothing left to remove, and the exit code is 0.
  if (!setup) {
    if (library) FreeLibrary(library);
    if (o.Install) {
      out.Add(kCannotLoad);
      return kInstallerExitFailed;
    }
    if (!o.Quiet) out.Add(kAlreadyUninstalled);
    return 0;
  }
  const std::string client = FolderOf(self);
  const DWORD result = setup(o.Install ? kZevInstall : kZevUninstall, nullptr, client.empty() ? nullptr : client.c_str(),
                             out.At, out.Room);
  // The DLL wrote straight into what was left of the buffer, so At and Room have to move past its
  // text before the result line is added, or that line would overwrite it.
  if (out.At) {
    const size_t n = std::strlen(out.At);
    out.At += n;
    out.Room -= static_cast<DWORD>(n);
  }
  const char* text = ResultText(result, o.Install);
  if (!o.Quiet || !IsQuietText(text)) out.Add(text);
  // The copies in the system folders are deleted only when the result carries none of these bits,
  // the case ResultText reports as a plain successful install. After an upgrade or a failure they
  // stay.
  const DWORD notFresh = kZevFailed | kZevNewerInstalled | kZevSameInstalled | kZevNothingRemoved | kZevOtherCopy;
  if (o.Install && !(result & notFresh)) {
    for (const std::string& folder : {SystemFolder(), WindowsFolder() + "\\SYSWOW64"}) {
      DeleteFileA((folder + "\\" + kInstallerDll).c_str());
      DeleteFileA((folder + "\\" + kApiDll).c_str());
    }
  }
  FreeLibrary(library);
  return (result & kZevFailed) ? kInstallerExitFailed : 0;
}
