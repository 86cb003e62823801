// What an installation of the system writes, for as long as the machine host stands in for the
// installers: driver images in system32\drivers and their service keys.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct DefaultService {
  const char16_t* Name;
  unsigned Start;  // 0 boot, 1 system, 2 automatic, 4 disabled
  const char16_t* Group;  // empty: none
  unsigned Tag = 0;       // order within the group; 0: none
  bool StorageLowerFilter = false;  // listed in the CD-ROM, disk and tape classes' LowerFilters
  bool CdRomLowerFilter = false;    // listed in the CD-ROM class's LowerFilters only
};

// The drivers the host installs and boots by default.
const std::vector<DefaultService>& DefaultServices();

// Copies each default driver image from the host's folder into the machine (refreshing older
// copies) and writes its service key where missing; writes the service group order where
// missing; lists the lower filters in the CD-ROM, disk and tape class keys. Returns lines describing what it
// did.
std::vector<std::string> InstallDefaults();

// Copies File from the build's folder From into the machine's folder To when the build's copy is
// newer than the machine's (or the machine has none); a line in Lines when it did or failed.
void InstallBuiltFile(const std::filesystem::path& From, const std::filesystem::path& To, const std::string& File,
                      std::vector<std::string>* Lines);
