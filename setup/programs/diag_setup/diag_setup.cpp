/*
 * Installs or removes the diagnostics tool, its Run value and its drivers, and gathers the text to
 * show. RunDiagSetup reads the arguments, makes an engine, sets up the tool before the drivers,
 * copies the engine's log to the output and turns the error count into the exit code. A removal
 * also takes the older tool and drivers. Nothing is printed here: the caller gets the text, and a
 * flag that says whether to wait for a key.
 */
#include "diag_setup.h"

#include <setup/setup_engine.h>
#include <strings.h>
#include <windows.h>

#include <cctype>
#include <cstring>

namespace {

constexpr char kBanner[] = "ZEV Diagnostic Installer\nBuild 9.10.16a\n";
constexpr char kInvalid[] = "ERROR: Invalid argument specified\n";
constexpr char kHelp[] =
    "Valid arguments\n   -? or -H        Show this information\n   -Q              Don't show banner\n"
    "   -U              Uninstall\n";
constexpr char kInitFailed[] = "ERROR: Initialization failed\n";
constexpr char kInstallFailed[] = "ERROR:  Installation failed\n";
constexpr char kUninstallFailed[] = "ERROR:  Uninstallation failed\n";
constexpr char kInstalled[] = "Installation successful\n";
constexpr char kUninstalled[] = "Uninstallation successful\n";
constexpr char kPressAnyKey[] = "\nPress any key to continue...";
constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr DWORD kLogPiece = 299;

constexpr char kBase[] = "Base";
constexpr char kFileSystem[] = "File system";

struct DiagDriver {
  const char* File;
  DWORD Start;
  const char* Group;
  DWORD Tag;
  DWORD Flags;
};
// The interface trace hooks register with the core and link the runtime: they start with the
// file systems, after both, as the installer DLL registers them. Started at boot in "Base"
// before the runtime, they left the diagnostics channel unable to start.
constexpr DiagDriver kDrivers[] = {
    {"Drivers\\ZEVPMonM.SYS", 1, kBase, 7, SETUP_SHARED},
    {"Drivers\\ZEVDiagM.SYS", 1, kBase, 6, SETUP_SHARED},
    {"Drivers\\ZEVRTL_M.SYS", 1, kBase, 4, SETUP_SHARED},
    {"Drivers\\ZEVDHK_M.SYS", 2, kFileSystem, 0, SETUP_QUIET},
};
constexpr DiagDriver kOlderDrivers[] = {
    {"Drivers\\NKAPIMon.SYS", 1, kBase, 7, SETUP_SHARED}, {"Drivers\\ZEVPMonN.SYS", 1, kBase, 7, SETUP_SHARED},
    {"Drivers\\BQDiagN.SYS", 1, kBase, 6, SETUP_SHARED},  {"Drivers\\ZEVDiagN.SYS", 1, kBase, 6, SETUP_SHARED},
    {"Drivers\\BQRTLN.SYS", 1, kBase, 4, SETUP_SHARED},   {"Drivers\\ZEVRTL_N.SYS", 1, kBase, 4, SETUP_SHARED},
};

// Started from a command prompt: the environment has PROMPT= (NT) or CMDLINE= (Windows 9x).
bool StartedFromCommandPrompt(const char* const* Environment) {
  // A null Environment ends the loop at once and counts as no prompt. Names match in any case, as
  // Windows environment names do.
  for (const char* const* e = Environment; e && *e; ++e)
    for (const char* prefix : {"PROMPT=", "CMDLINE="})
      if (strncasecmp(*e, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// The tool's file and its Run value, which follows the file.
void SetupTool(SetupEngine* Engine, const char* File, const char* Value, DWORD Flags) {
  // After a failed SetupFile the Run value is left alone. Otherwise the file's presence decides,
  // since a shared file may stay after a removal.
  if (!Engine->SetupFile(kFolderWindows, File, Flags)) return;
  char path[kSetupPathSize];
  Engine->BuildFilePath(kFolderWindows, File, nullptr, path, sizeof path);
  if (Engine->FilePresent(path))
    Engine->SetRegistryString(kRun, Value, path, 0);
  else
    Engine->DeleteRegistryValue(kRun, Value, 0);
}

}  // namespace

int RunDiagSetup(const std::vector<std::string>& Arguments, const char* const* Environment, std::string* Out,
                 bool* WaitForKey) {
  *WaitForKey = false;
  const bool fromPrompt = StartedFromCommandPrompt(Environment);
  bool help = false, quiet = false, uninstall = false, invalid = false;
  for (size_t i = 1; i < Arguments.size(); ++i) {
    const std::string& a = Arguments[i];
    // Exactly two characters, so -QU is invalid and not two options. The loop still goes on, and
    // one bad argument refuses the run even next to -H.
    if (a.size() != 2 || (a[0] != '-' && a[0] != '/')) {
      invalid = true;
      continue;
    }
    switch (std::toupper(static_cast<unsigned char>(a[1]))) {
      case '?':
      case 'H': help = true; break;
      case 'Q': quiet = true; break;
      case 'U': uninstall = true; break;
      default: invalid = true;
    }
  }
  if (Arguments.size() <= 1 || !quiet) *Out += kBanner;
  if (invalid) {
    *Out += kInvalid;
    *Out += kHelp;
    return kDiagSetupFailed;
  }
  if (help) {
    *Out += kHelp;
    return 0;
  }
  *WaitForKey = !quiet && !fromPrompt;
  SetupEngine* engine = CreateSetupEngine(nullptr, nullptr, nullptr);
  if (!engine) {
    *Out += kInitFailed;
    return kDiagSetupFailed;
  }
  const DWORD flags = (uninstall ? SETUP_UNINSTALL : SETUP_INSTALL) | SETUP_SHARED;
  SetupTool(engine, "ZEVDiag.EXE", "ZEVDiag", flags);
  if (uninstall) SetupTool(engine, "BQDiag.EXE", "BQDiag", flags);
  // SETUP_SHARED is cleared first so that the row alone decides on it: on install ZEVRTL_M.SYS
  // gets SETUP_INSTALL | SETUP_SHARED, and ZEVDHK_M.SYS gets SETUP_INSTALL | SETUP_QUIET.
  for (const DiagDriver& d : kDrivers)
    engine->SetupDriver(kFolderSystem, d.File, d.Start, 2, d.Group, d.Tag, (flags & ~SETUP_SHARED) | d.Flags, nullptr);
  if (uninstall)
    for (const DiagDriver& d : kOlderDrivers)
      engine->SetupDriver(kFolderSystem, d.File, d.Start, 2, d.Group, d.Tag, flags | SETUP_QUIET, nullptr);
  char piece[kLogPiece + 1];
  // The log comes in pieces: 700 characters take reads of 299, 299 and 102 if each read fills its
  // piece. The offset moves by what was read, and an empty read ends a loop that would otherwise
  // never finish.
  for (DWORD offset = 0; offset < engine->GetLogLength();) {
    const DWORD n = engine->ReadLog(offset, piece, kLogPiece);
    if (n == 0) break;
    Out->append(piece, n);
    offset += n;
  }
  // Read before Release, after which the engine must not be used.
  const bool failed = engine->GetErrorCount() != 0;
  engine->Release();
  if (failed) {
    *Out += uninstall ? kUninstallFailed : kInstallFailed;
    return kDiagSetupFailed;
  }
  *Out += uninstall ? kUninstalled : kInstalled;
  return 0;
}
