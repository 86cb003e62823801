// Putting the product configuration into a machine not yet booted, where the system's installer
// ships it: the machine's boot keeps a file it finds there and installs it for the core.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include <kcf/kcf_transform.h>

namespace test {

// Plain holds the settings' lines, each ending in CR LF; the header line is added.
inline bool InstallProductFile(const std::string& MachineFolder, const std::string& Plain) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(MachineFolder) / "drive_c" / "Program Files" / "Common Files" /
                          "Korvane Shared" / "9.0" / "DLLShared";
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string text = std::string(kcf::kHeader) + "\r\n" + Plain;
  if (!kcf::Scramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()))) return false;
  std::ofstream out(folder / "PConfig.KCF", std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace test
