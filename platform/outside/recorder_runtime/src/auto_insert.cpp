// The machine's auto-insert notification: the CD-ROM service's AutoRun value in the registry,
// on when absent.
#include <windows.h>

#include "outside/kelptc.h"
#include "runtime_state.h"

namespace {

using kelptc::Recorded;

constexpr char kCdRomService[] = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
constexpr char kAutoRun[] = "AutoRun";
constexpr int kDone = 1, kNotDone = 0;

// RegCreateKeyExA opens the key when it exists and creates it otherwise, so the switch can be set
// even where the key is absent. A registry failure gives false, which both exported setters answer
// as kNotDone.
bool SetAutoRun(DWORD On) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCdRomService, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const bool set = RegSetValueExA(key, kAutoRun, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&On), sizeof(On)) ==
                   ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

}  // namespace

KELPTCAPI int KWR4VSDQueryAutoInsert(uint32_t* On) {
  // A null On is the one case answered with 0; trouble in the registry still ends in kDone with
  // the default.
  if (!On) return Recorded(__func__, "", kNotDone);
  DWORD value = 1, type = 0, size = sizeof(value);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCdRomService, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    // A failed read or another type may have left something else in value, so it goes back to 1,
    // on.
    if (RegQueryValueExA(key, kAutoRun, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      value = 1;
    RegCloseKey(key);
  }
  *On = value ? 1 : 0;
  return Recorded(__func__, std::to_string(*On), kDone);
}

KELPTCAPI int KWR4VSDDisableAutoInsert() { return Recorded(__func__, "", SetAutoRun(0) ? kDone : kNotDone); }
KELPTCAPI int KWR4VSDEnableAutoInsert() { return Recorded(__func__, "", SetAutoRun(1) ? kDone : kNotDone); }
