// The options pages' companion dialogs, run on their templates (232 and 280) through the
// framework; their own classes replace these entries by name.
#include "options_companions.h"

namespace ui {
namespace {

constexpr UINT kEjectSettingsTemplate = 232;
constexpr UINT kNeedEjectTemplate = 280;
constexpr int kDontShowAgain = 1133;

class NeedEjectNotice : public CDialog {
 public:
  NeedEjectNotice(CWnd* Parent) : CDialog(kNeedEjectTemplate, Parent) {}
  int dontShow = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, kDontShowAgain, dontShow);
  }
};

}  // namespace

bool RunEjectSettings(CWnd* Parent, uint32_t*, uint32_t*) {
  CDialog settings(kEjectSettingsTemplate, Parent);
  settings.DoModal();
  return false;
}

bool RunNeedEjectNotice(CWnd* Parent) {
  NeedEjectNotice notice(Parent);
  return notice.DoModal() == IDOK && notice.dontShow != 0;
}

}  // namespace ui
