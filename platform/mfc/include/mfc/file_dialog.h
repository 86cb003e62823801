// CFileDialog: the open or save dialog of the common dialogs (commdlg.h) with the framework's
// way of giving it: a filter as "Programs|*.EXE|All Files (*.*)|*.*||", a default extension and
// a name shown first; after DoModal the chosen path and its parts. Only where windows are drawn
// (the common dialogs are not in the 32-bit build).
#pragma once
#include <commdlg.h>

#include <string>

#include "mfc/dialog.h"

class CFileDialog : public CDialog {
 public:
  explicit CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR lpszFilter = nullptr,
                       CWnd* pParentWnd = nullptr);
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK with a path chosen, else IDCANCEL (CommDlgExtendedError says whether it was an error).
  INT_PTR DoModal() override;
  CString GetPathName() const;   // "C:\LOGS\DUMP.TXT"
  CString GetFileName() const;   // "DUMP.TXT"
  CString GetFileExt() const;    // "TXT"
  CString GetFileTitle() const;  // "DUMP"

  OPENFILENAMEA m_ofn = {};

 private:
  BOOL m_bOpenFileDialog;
  std::string m_filter, m_defaultExtension;
  char m_szFileName[MAX_PATH] = "";
  char m_szFileTitle[MAX_PATH] = "";
};
