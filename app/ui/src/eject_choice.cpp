// The questions before an eject, asked in message boxes.
#include "ui/eject_choice.h"

#include "ui/dialog_drives.h"
#include "ui/operation_prompts.h"

namespace ui {

namespace {
constexpr UINT kCloseQuestion = 57448;
constexpr UINT kDvdCloseQuestion = 57348;
constexpr DWORD kCloseSession = 0x10;
}  // namespace

int RunEjectChoice(HWND Owner, DWORD* Word, const EjectChoiceInfo& Info) {
  EjectDialogDrive = Info.Drive;
  const int answer = ShowMessage(Owner, kCloseQuestion, MB_YESNOCANCEL | MB_ICONQUESTION);
  EjectDialogDrive = -1;
  if (answer == IDCANCEL) return 0;
  if (answer == IDYES && !Info.MountRainier) {
    if (!(*Word & kEjectCloseBits)) *Word |= kCloseSession;
  } else {
    *Word &= ~kEjectCloseBits;
  }
  return 1;
}

int RunDualLayerWarning(HWND Owner, int) { return ShowMessage(Owner, kDvdCloseQuestion, MB_YESNO | MB_ICONEXCLAMATION); }

}  // namespace ui
