// What the dialog commands share: their drive argument's check, and closing every dialog when
// the processor ends.
#include "command_processor.h"
#include "command_texts.h"

void CloseProgressDialogs();
void ClosePropertiesDialogs();
void ClosePreferencesDialog();

char CmdDialogDrive(int Count, char** Words, const char* NotDrive, bool (*Usable)(char Letter)) {
  const char letter = CmdDriveArgument(Count, Words);
  const char* problem = !letter ? "invalid arguments" : !Usable(letter) ? NotDrive : nullptr;
  if (!problem) return letter;
  CmdMessage(problem, "MEK Command");
  return 0;
}

void CmdCloseDialogs() {
  CloseProgressDialogs();
  ClosePropertiesDialogs();
  ClosePreferencesDialog();
}
