// Configuration of the core and of each drive, and the switches of per-drive behaviour.
#include "api_instance.h"

namespace {

// Out gives the direction: false sends Values to the core, true fills it from the reply. A failed
// request leaves the caller's values untouched.
int SendConfig(USHORT Command, ConfigValues* Values, bool Out) {
  CommandPacket p;
  ApiInitRequest(&p, Command);
  if (!Out) p.Payload.Config = *Values;
  if (!ApiSendRequest(&p)) return 0;
  if (Out) *Values = p.Payload.Config;
  return 1;
}

}  // namespace

int MekSetUserConfigValues(const ConfigValues* Values) {
  if (!Values) return 0;
  // SendConfig takes a non-const pointer because it serves both directions, hence the copy.
  ConfigValues copy = *Values;
  return SendConfig(core::MekSetUserConfigValues, &copy, false);
}

int MekGetCurrentConfigValues(ConfigValues* Values) {
  return Values ? SendConfig(core::MekGetCurrentConfigValues, Values, true) : 0;
}

int MekGetFactoryConfigValues(ConfigValues* Values) {
  return Values ? SendConfig(core::MekGetFactoryConfigValues, Values, true) : 0;
}

// Returns the length of the whole answer, not of what fitted into Text: a 10-character answer with
// Size 4 stores 3 characters and returns 10. A bad letter, a failed request and an empty value all
// give Default.
int MekGetConfigString(int Letter, LPCSTR Key, LPCSTR Default, LPSTR Text, DWORD Size) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetConfigString);
  ApiCopyField(p.Payload.ConfigString.Name, Key);
  const bool ok = ApiSetLetter(&p, Letter) && ApiSendRequest(&p);
  char answer[COMMAND_CONFIG_TEXT_SIZE];
  ApiCopyField(answer, ok && p.Payload.ConfigString.Value[0] ? p.Payload.ConfigString.Value : Default);
  ApiCopyOut(Text, Size, answer, sizeof answer);
  return static_cast<int>(strnlen(answer, sizeof answer));
}

int MekSetConfigString(int Letter, LPCSTR Key, LPCSTR Value) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekSetConfigString);
  ApiCopyField(p.Payload.ConfigString.Name, Key);
  ApiCopyField(p.Payload.ConfigString.Value, Value);
  return ApiSetLetter(&p, Letter) && ApiSendRequest(&p) ? 1 : 0;
}

// Default comes back for a bad letter or a failed request too, so the result alone does not tell a
// failure from a stored value equal to Default.
ULONG MekGetConfigValue(int Letter, LPCSTR Key, ULONG Default) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetConfigValue);
  ApiCopyField(p.Payload.ConfigValue.Name, Key);
  p.Payload.ConfigValue.Default = Default;
  return ApiSetLetter(&p, Letter) && ApiSendRequest(&p) ? p.Payload.ConfigValue.Value : Default;
}

int MekSetConfigValue(int Letter, LPCSTR Key, ULONG Value) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekSetConfigValue);
  ApiCopyField(p.Payload.ConfigValue.Name, Key);
  p.Payload.ConfigValue.Value = Value;
  return ApiSetLetter(&p, Letter) && ApiSendRequest(&p) ? 1 : 0;
}

// 0 also stands for a failed read.
ULONG MekGetDriveFirmware(int Letter) { return MekGetConfigValue(Letter, "ROM version", 0); }

// Uses the description if there is one, else the make and model joined by a space, then trims
// spaces at both ends in place. Returns the trimmed length; 0 means no name, and
// MekCheckDriveDeviceFence relies on that.
int MekGetDriveName(int Letter, LPSTR Name, DWORD Size) {
  if (!Name || Size == 0) return 0;
  Name[0] = '\0';
  if (MekGetConfigString(Letter, "DeviceDesc", "", Name, Size) == 0) {
    MekGetConfigString(Letter, "MakeName", "", Name, Size);
    size_t length = strnlen(Name, Size);
    // Needs room for the space, one character and the terminator. With Size 100 and the make
    // "ABC", the space goes to index 3 and the model to index 4 with 96 bytes left.
    if (length + 2 < Size) {
      // This overwrites the terminator; the next call writes a new one even when there is no
      // model.
      Name[length++] = ' ';
      MekGetConfigString(Letter, "ModelName", "", Name + length, static_cast<DWORD>(Size - length));
    }
  }
  size_t length = strnlen(Name, Size);
  size_t first = 0;
  while (first < length && Name[first] == ' ') ++first;
  while (length > first && Name[length - 1] == ' ') --length;
  // The ranges can overlap, so memmove. For "  AB ", first is 2 and length 4: two characters move
  // to the front and 2 is returned.
  std::memmove(Name, Name + first, length - first);
  Name[length - first] = '\0';
  return static_cast<int>(length - first);
}

int MekDisableAutoFlush(int Letter) { return ApiSendDriveCommand(core::MekDisableAutoFlush, Letter); }
int MekEnableAutoFlush(int Letter) { return ApiSendDriveCommand(core::MekEnableAutoFlush, Letter); }
int MekAbortAutoMount(int Letter) { return ApiSendDriveCommand(core::MekAbortAutoMount, Letter); }
int MekDisableAutoMount(int Letter) { return ApiSendDriveCommand(core::MekDisableAutoMount, Letter); }
int MekEnableAutoMount(int Letter) { return ApiSendDriveCommand(core::MekEnableAutoMount, Letter); }
int MekSetDisableMountMask(int Letter) { return ApiSendDriveCommand(core::MekSetDisableMountMask, Letter); }
int MekClearDisableMountMask(int Letter) { return ApiSendDriveCommand(core::MekClearDisableMountMask, Letter); }
// Sends nothing to the core, unlike the switches around it.
void MekDisableAutoRewind() {}
void MekEnableAutoRewind() {}
// No drive letter goes with this command: the packet's Letter stays 0 from ApiInitRequest.
int MekBlockEjectingMountedMedia() { return ApiSendPlainCommand(core::MekBlockEjectingMountedMedia); }
int MekUnBlockEjectingMountedMedia() { return ApiSendPlainCommand(core::MekUnBlockEjectingMountedMedia); }
int MekBlockEjectHeartbeat() { return ApiSendPlainCommand(core::MekBlockEjectHeartbeat); }
