// The options pages' companion dialogs: the eject settings (template 232) and the notice that a
// changed setting needs an eject.
#include "options_companions.h"

#include "ui/notice_dialogs.h"

namespace ui {
namespace {

constexpr UINT kEjectSettingsTemplate = 232;

}  // namespace

bool RunEjectSettings(CWnd* Parent, uint32_t*, uint32_t*) {
  CDialog settings(kEjectSettingsTemplate, Parent);
  settings.DoModal();
  return false;
}

bool RunNeedEjectNotice(CWnd*) { return CNeedEjectDlg().DoModal() == 1; }

}  // namespace ui
