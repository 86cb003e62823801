/*
 * Reads the version settings from the machine's registry, derives the Windows family from them and
 * makes the marker files on C: agree with it. Keep compares each marker's presence with what the
 * family asks for and touches the disk only when the two differ.
 */
#include "boot/os_family_files.h"

#include <nt/machine.h>

#include <filesystem>
#include <fstream>

#include "boot/host_paths.h"
#include "boot/registry_key.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kMachineRoot[] = u"\\Registry\\Machine\\";

// Goes through unsigned char so that a byte above 0x7F is not sign-extended: 0xE9 becomes U+00E9,
// not U+FFE9.
std::u16string Wide(const char* Text) {
  std::u16string wide;
  while (*Text) wide += static_cast<char16_t>(static_cast<unsigned char>(*Text++));
  return wide;
}

std::string Narrow(const std::u16string& Text) {
  std::string narrow;
  for (char16_t c : Text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// A missing key, a missing value and a value that is not a string all read as empty text.
std::string ReadText(const char* Key, const char* Value) {
  auto key = RegistryKey::Open(kMachineRoot + Wide(Key));
  if (!key) return {};
  return Narrow(key->String(Wide(Value)).value_or(u""));
}

// Makes or takes away one marker; a line when it changed.
void Keep(const char* Marker, bool Wanted, std::vector<std::string>* Lines) {
  const fs::path path = fs::path(NtMachineDriveC()) / Marker;
  std::error_code ec;
  const bool present = fs::exists(path, ec);
  if (Wanted == present) return;
  if (!Wanted) {
    // The call sets ec anew, so the line tells of the removal and not of the test above.
    fs::remove(path, ec);
    Lines->push_back((ec ? "could not remove " : "removed ") + std::string(Marker));
    return;
  }
  // Opening the stream creates the file but not its folders.
  fs::create_directories(path.parent_path(), ec);
  // The marker's contents are never read: installers only ask whether it exists.
  std::ofstream(path) << "OS family marker\r\n";
  GiveToMachineOwner(path);
  Lines->push_back((fs::exists(path, ec) ? "made " : "could not make ") + std::string(Marker));
}

}  // namespace

os_version::Version MachineOsVersion() {
  return os_version::FromSettings(ReadText(os_version::kNtKey, os_version::kNtVersionValue),
                                  ReadText(os_version::kNtKey, os_version::kNtBuildValue),
                                  ReadText(os_version::kWindowsKey, os_version::kWindowsVersionValue));
}

std::vector<std::string> LayOutOsFamilyFiles() {
  std::vector<std::string> lines;
  const os_version::Family family = os_version::FamilyOf(MachineOsVersion());
  // The family has one value, so at most one marker is wanted; for a family other than these two,
  // both go.
  Keep(os_version::kWindows9xMarker, family == os_version::Family::Windows9x, &lines);
  Keep(os_version::kNt5Marker, family == os_version::Family::Nt5OrLater, &lines);
  return lines;
}
