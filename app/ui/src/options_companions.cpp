// The options pages' companion dialogs: the eject settings and the notice that a
// changed setting needs an eject.
#include "options_companions.h"

#include "ui/eject_dialogs.h"
#include "ui/notice_dialogs.h"

namespace ui {

bool RunEjectSettings(CWnd* Parent, uint32_t* Rewritable, uint32_t* WriteOnce) {
  DWORD rewritable = *Rewritable, writeOnce = *WriteOnce;
  CEjectSettingsDlg settings;
  settings.m_pParentWnd = Parent;
  settings.SetOptions(&writeOnce, &rewritable, 0, 0, 0, 0);
  if (settings.DoModal() != 1) return false;
  *Rewritable = rewritable;
  *WriteOnce = writeOnce;
  return true;
}

bool RunNeedEjectNotice(CWnd*) { return CNeedEjectDlg().DoModal() == 1; }

}  // namespace ui
