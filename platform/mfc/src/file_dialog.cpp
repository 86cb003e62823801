// The framework's file dialog over the common dialogs' open and save dialogs.
#if defined(ZEV_DRAWN_WINDOWS)
#include "mfc/file_dialog.h"

#include <algorithm>
#include <cstring>

#include "mfc/application.h"

// The record m_ofn points into this object's own strings and buffers, so they must stay alive and
// in place while it is used.
CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                         LPCTSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog) {
  m_pParentWnd = pParentWnd;
  // "Text|*.TXT||": each bar ends a text, as the record's zeros do.
  if (lpszFilter) {
    m_filter = lpszFilter;
    std::replace(m_filter.begin(), m_filter.end(), '|', '\0');
    // With the zero c_str() adds, this closes the list with two zeros even for a filter without
    // its last bars, such as "Text|*.TXT".
    m_filter.push_back('\0');
  }
  if (lpszDefExt) m_defaultExtension = lpszDefExt;
  if (lpszFileName) {
    // strncpy writes no zero when the name fills the space, hence the next line; a longer name is
    // cut.
    std::strncpy(m_szFileName, lpszFileName, sizeof m_szFileName - 1);
    m_szFileName[sizeof m_szFileName - 1] = '\0';
  }
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.lpstrFilter = lpszFilter ? m_filter.c_str() : nullptr;
  m_ofn.lpstrFile = m_szFileName;
  m_ofn.nMaxFile = sizeof m_szFileName;
  m_ofn.lpstrFileTitle = m_szFileTitle;
  m_ofn.nMaxFileTitle = sizeof m_szFileTitle;
  m_ofn.lpstrDefExt = lpszDefExt ? m_defaultExtension.c_str() : nullptr;
  m_ofn.Flags = dwFlags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
  CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  m_ofn.hwndOwner = owner ? owner->GetSafeHwnd() : nullptr;
  const BOOL chosen = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
  // A dialog that failed to open also comes back as IDCANCEL.
  return chosen ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const { return CString(m_ofn.lpstrFile); }

CString CFileDialog::GetFileName() const {
  const std::string path = m_ofn.lpstrFile;
  // The colon counts as well, so "C:NOTES.TXT" gives "NOTES.TXT".
  const size_t slash = path.find_last_of("\\/:");
  return CString(slash == std::string::npos ? path : path.substr(slash + 1));
}

CString CFileDialog::GetFileExt() const {
  // Starts from the file name, so a dot in a folder is not taken for an extension: "C:\a.b\README"
  // has none.
  const std::string name = static_cast<LPCTSTR>(GetFileName());
  const size_t dot = name.rfind('.');
  return CString(dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

CString CFileDialog::GetFileTitle() const {
  const std::string name = static_cast<LPCTSTR>(GetFileName());
  // Only the last extension goes: "a.tar.gz" gives "a.tar". Without a dot rfind returns npos and
  // the whole name stays.
  return CString(name.substr(0, name.rfind('.')));
}
#endif
