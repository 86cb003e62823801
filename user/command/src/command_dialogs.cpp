// The dialog commands: their argument checks, and the modeless dialogs they open.
#include "command_processor.h"
#include "command_texts.h"

namespace {

constexpr char kCaption[] = "MEK Command";

char DialogDrive(int Count, char** Words, const char* NotDrive, bool (*Usable)(char)) {
  const char letter = CmdDriveArgument(Count, Words);
  if (!letter) {
    CmdMessage("invalid arguments", kCaption);
    return 0;
  }
  if (!Usable(letter)) {
    CmdMessage(NotDrive, kCaption);
    return 0;
  }
  return letter;
}

bool StatusReadable(char Letter) {
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0, instance = 0;
  return MekGetDriveStatus2(Letter, &s1, &s2, &s3, &instance) != 0;
}

bool HasCaps(char Letter) { return DriveSupported(Letter) != 0; }

}  // namespace

void CmdBackgroundFormat(int Count, char** Words) {
  if (!DialogDrive(Count, Words, "not a supported drive", StatusReadable)) return;
}

void CmdMountDialog(int Count, char** Words, BOOL) {
  if (!DialogDrive(Count, Words, "not a tape drive", StatusReadable)) return;
}

void CmdProperties(int Count, char** Words) {
  if (!DialogDrive(Count, Words, "not a tape drive", HasCaps)) return;
}

void CmdPreferences(int, char**) {}

void CmdCloseDialogs() {}
