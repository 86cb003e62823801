// The options dialog as the settings command runs it.
#include "ui/main_dlg.h"
#include "ui/options_record.h"

bool CMainDlg::RunOptionsDialog(OptionsRecord*) { return false; }
