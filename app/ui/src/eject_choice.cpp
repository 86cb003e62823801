// The questions before an eject: the eject dialog, and the dual-layer warning in a message box.
#include "ui/eject_choice.h"

#include "ui/eject_dialogs.h"
#include "ui/operation_prompts.h"

namespace ui {

namespace {
constexpr UINT kDvdCloseQuestion = 57348;
}  // namespace

int RunEjectChoice(HWND, DWORD* Word, const EjectChoiceInfo& Info) {
  CEjectDlg dialog;
  dialog.SetInfo(Word, Info.SoftCompression ? 1 : 0, Info.MediaClass, 0, Info.Drive, Info.WriteProtect ? 1 : 0,
                 Info.Rewritable ? 1 : 0, (Info.AfterDvdQuestion || Info.MountRainier) ? 1 : 0, 0);
  return dialog.DoModal() == 1 ? 1 : 0;
}

int RunDualLayerWarning(HWND Owner, int) { return ShowMessage(Owner, kDvdCloseQuestion, MB_YESNO | MB_ICONEXCLAMATION); }

}  // namespace ui
