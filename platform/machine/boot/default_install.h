// What the host lays out on a machine around the system's own installer: the machine's settings
// and system files, and the bootstrap of the system (its installer with the driver images it
// ships, in the shared folder a product's setup leaves them in); once the system is there, the
// diagnostics channel and its tracers (the tracers installed disabled).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct DefaultService {
  const char16_t* Name;
  unsigned Start;  // 0 boot, 1 system, 2 automatic, 4 disabled
  const char16_t* Group;  // empty: none
  unsigned Tag = 0;       // order within the group; 0: none
  // The folder of system32 its image lies in, where its installer puts it; null: "drivers".
  const char16_t* Folder = nullptr;
};

// The drivers the host still installs itself: the diagnostics channel and its tracers.
const std::vector<DefaultService>& DefaultServices();

// "C:\Program Files\Common Files\Korvane Shared\9.0\DLLShared": where the installer lies.
constexpr char kInstallerFolderDos[] = "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared";
std::filesystem::path InstallerFolder();
// The installer program in that folder.
constexpr char kInstallerProgram[] = "ZEVUninW.EXE";

// Lays out the machine's settings and system files and the installer's folder (refreshed from
// the build), and refreshes the system's driver images a machine already has from the build.
// Returns lines describing what it did.
std::vector<std::string> InstallDefaults();
// The diagnostics drivers with their service keys (where missing), on a machine that has the
// system installed. Returns lines describing what it did.
std::vector<std::string> InstallDiagnosticsDrivers();

// Copies File from the build's folder From into the machine's folder To when the build's copy is
// newer than the machine's (or the machine has none); a line in Lines when it did or failed. The
// machine's copy is found in any case and keeps its name.
void InstallBuiltFile(const std::filesystem::path& From, const std::filesystem::path& To, const std::string& File,
                      std::vector<std::string>* Lines);
