// The options dialog as the settings command runs it.
#include "ui/main_dlg.h"
#include "ui/options_dialog.h"
#include "ui/options_record.h"

bool CMainDlg::RunOptionsDialog(OptionsRecord* Record) {
  COptionsDlg options(this);
  options.SetRecord(Record);
  return options.DoModal() == 1;
}
