// The commands that start a drive operation and leave it to the core, and the user's switch
// of a drive model on or off.
#include <common/processor_settings.h>
#include <common/registry.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "command_processor.h"
#include "command_texts.h"

namespace {

constexpr char kCaption[] = "Zorlane";
constexpr size_t kModelNameSize = 64;

}  // namespace

char CmdDriveArgument(int Count, char** Words) {
  if (Count != 2) return 0;
  const char* a = Words[1];
  if (!std::isalpha(static_cast<unsigned char>(a[0])) || a[1] != ':' || a[2] != '\0') return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
}

BOOL CmdReadStatus(char Letter, DriveWords* W) {
  return MekGetDriveStatus2(Letter, &W->Status1, &W->Status2, &W->Status3, &W->MediaInstance) != 0;
}

BOOL CmdAttached(char Letter) {
  DriveWords w;
  return CmdReadStatus(Letter, &w) && (w.Status2 & S2_ATTACHED);
}

char CmdStartOperation(ULONG Type, ULONG Flags, int Count, char** Words) {
  const char letter = CmdDriveArgument(Count, Words);
  if (!letter) {
    CmdMessage("Invalid arguments", kCaption);
    return 0;
  }
  DriveWords w;
  if (!CmdReadStatus(letter, &w)) {
    CmdMessage("Not a supported drive", kCaption);
    return 0;
  }
  // The medium the command was meant for: an operation on media is refused for another disc.
  const bool onMedia = Type >= OP_UNMOUNT && Type <= OP_PREPAREFORWRITES;
  const ULONGLONG id = ZEVOperationStart(letter, onMedia ? w.MediaInstance : 0, Type, Flags, nullptr, nullptr, 0, nullptr);
  if (!id) {
    CmdMessage("General failure", kCaption);
    return 0;
  }
  ZEVOperationFree(static_cast<ULONG>(id), static_cast<ULONG>(id >> 32));
  return letter;
}

BOOL CmdModelKey(LPCSTR Model, char* Key, size_t Size) {
  // The model name comes from the drive: it names one key below ours, never a path elsewhere.
  if (!Model || !*Model) return FALSE;
  for (const char* p = Model; *p; ++p)
    if (*p == '\\' || *p == '/' || static_cast<unsigned char>(*p) < 0x20) return FALSE;
  if (std::strcmp(Model, ".") == 0 || std::strcmp(Model, "..") == 0) return FALSE;
  const int n = std::snprintf(Key, Size, "%s\\%s", kComponentKey, Model);
  return n > 0 && static_cast<size_t>(n) < Size;
}

void CmdSetUserEnabled(BOOL Enable, char Letter) {
  const ULONGLONG id = ZEVOperationStart(Letter, 0, Enable ? OP_USERENABLE : OP_USERDISABLE, 0, nullptr, nullptr, 0, nullptr);
  if (id) ZEVOperationFree(static_cast<ULONG>(id), static_cast<ULONG>(id >> 32));
  char model[kModelNameSize] = {};
  if (MekGetConfigString(Letter, "ModelName", "", model, sizeof model) <= 0) model[0] = '\0';
  model[kModelNameSize - 1] = '\0';
  char key[MAX_PATH];
  if (CmdModelKey(model, key, sizeof key)) RegistryWriteDword(key, "UserEnabled", Enable ? 1 : 0, HKEY_CURRENT_USER);
}
