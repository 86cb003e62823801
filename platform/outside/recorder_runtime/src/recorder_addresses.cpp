// Drives by SCSI address: the class driver's answer for each CD-ROM drive of the machine.
#include <windows.h>
#include <outside/drive_access.h>

#include <string>

#include "outside/kelptc.h"
#include "runtime_state.h"

namespace kelptc {
namespace {

// An answer shorter than the whole structure counts as no address.
bool ScsiAddress(HANDLE Volume, SCSI_ADDRESS* Address) {
  DWORD returned = 0;
  return DeviceIoControl(Volume, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, Address, sizeof(*Address), &returned, nullptr) &&
         returned >= sizeof(*Address);
}

// Port 1, target 2, unit 0 gives 0x010200. OpenDriveAt compares this same packing, so both
// directions must change together.
uint32_t Packed(const SCSI_ADDRESS& A) { return uint32_t(A.Lun) | uint32_t(A.TargetId) << 8 | uint32_t(A.PortNumber) << 16; }

}  // namespace

RuntimeState& State() {
  // Built on the first call and shared by all the runtime's source files; users of its sets and
  // map take Lock themselves.
  static RuntimeState state;
  return state;
}

outside::CallLog& Calls() {
  static outside::CallLog log;
  return log;
}

bool AddressOfLetter(char Letter, uint32_t* Address) {
  HANDLE volume = outside::OpenDriveVolume(Letter);
  if (volume == INVALID_HANDLE_VALUE) return false;
  SCSI_ADDRESS a = {};
  const bool found = ScsiAddress(volume, &a);
  CloseHandle(volume);
  // Address is written only on success; otherwise the caller's value stays as it was.
  if (found) *Address = Packed(a);
  return found;
}

// Searches the CD-ROM letters anew on each call and returns the first match. The caller owns the
// handle and must close it.
HANDLE OpenDriveAt(uint32_t Address) {
  for (char letter : outside::CdRomLetters()) {
    HANDLE volume = outside::OpenDriveVolume(letter);
    if (volume == INVALID_HANDLE_VALUE) continue;
    SCSI_ADDRESS a = {};
    if (ScsiAddress(volume, &a) && Packed(a) == Address) return volume;
    CloseHandle(volume);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace kelptc

KELPTCAPI int SessMgrGetSCSIIdForDriveLetter(char Letter, uint8_t* Port, uint8_t* Target, uint8_t* Lun) {
  const std::string args(1, Letter);
  const char upper = (Letter >= 'a' && Letter <= 'z') ? char(Letter - 'a' + 'A') : Letter;
  uint32_t address = 0;
  // Bad arguments answer -1, a letter without a SCSI address 0, and a found one 1. The three
  // outputs are written only in the last case.
  if (upper < 'A' || upper > 'Z' || !Port || !Target || !Lun) return kelptc::Recorded(__func__, args, -1);
  if (!kelptc::AddressOfLetter(upper, &address)) return kelptc::Recorded(__func__, args, 0);
  *Lun = uint8_t(address);
  *Target = uint8_t(address >> 8);
  *Port = uint8_t(address >> 16);
  return kelptc::Recorded(__func__, args, 1);
}

KELPTCAPI uint32_t KelptcStandIn_Calls(char* Buffer, uint32_t Size) { return kelptc::Calls().Copy(Buffer, Size); }
KELPTCAPI void KelptcStandIn_ClearCalls() { kelptc::Calls().Clear(); }
