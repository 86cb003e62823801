/*
 * Reads one number from the user's registry settings, starting from the caller's default and
 * returning whatever the read leaves there.
 */
#include "disc/user_settings.h"

#include "disc/reg_key.h"

namespace disc {

namespace {

constexpr char kUserBase[] = "Software\\Korvane\\Tovanel\\";

}  // namespace

DWORD ReadUserSetting(const char* Name, DWORD Default) {
  RegKey settings;
  settings.SetBasePath(kUserBase);
  settings.SetNativeDword(true);
  DWORD value = Default;
  settings.GetDWORD("Settings", Name, &value);
  return value;
}

}  // namespace disc
