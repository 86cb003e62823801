// The main window's informational dialogs: the disc's volume name, the disc's properties (where
// the name may be changed too), the About box, and the notice that the disc-scanning tool is
// not installed.
#pragma once
#include <mfc/mfc.h>
#include <window_ui.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/dialog_support.h"

// The volume name of the drive's disc, renamed on a thread of its own: 1 set (or unchanged),
// 0 cancelled.
class CVolName : public CDialog {
 public:
  CVolName() : CDialog(180) {}
  // Label is the window's name of the disc; the new one is stored there.
  void Init(char Letter, std::string* Label);
  CString m_newLabel;
  CString m_prompt;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnHelpButton();
  LRESULT OnSessionChange(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  std::string m_rootPath;
  std::string m_oldLabel;
  std::string* m_label = nullptr;
};

// The disc's properties; the label may be changed there (read back from label afterwards). When
// the user leaves the session it closes without touching the label.
class CPropertiesDlg : public ui::CSessionBoundDlg {
 public:
  CPropertiesDlg() : CSessionBoundDlg(200, IDCANCEL) {}
  uint8_t hasFileSystemName = 0;
  uint32_t mediaFlags = 0;  // 0xFFFFFFFF when only part of the information could be read
  int drive = 0;
  uint64_t freeBytes = 0, capacityBytes = 0, usedBytes = 0, otherBytes = 0;
  int labelFlag = 0, versionFlag = 0, blank = 0;
  CString label;
  CString fileSystemName;
  CString labelEdit;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  LRESULT OnPaintMessage(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowFileSystem();
  void ShowSizes();
  void DrawChart(HDC Dc);
};

// The About box: the maker's notice, the product and its version.
class CAboutBoxDlg : public CDialog {
 public:
  CAboutBoxDlg() : CDialog(102) {}
  // Fills the three texts (the version from the product's key) and runs the dialog.
  void Show();
  CString m_notice, m_product, m_version;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

// The scan tool is not installed: where to get it.
class CNoVettrixDlg : public CDialog {
 public:
  CNoVettrixDlg() : CDialog(273) {}

 protected:
  BOOL OnInitDialog() override;
  void OnLink();
  DECLARE_MESSAGE_MAP()
};

namespace ui {
// A byte count as the properties show it: the value scaled to GB, MB, KB or bytes, and the unit's
// string id; and a whole number or a decimal value in the user's format.
struct ScaledSize {
  std::string Value;
  UINT Unit;
};
ScaledSize ScaleBytes(uint64_t Bytes);
std::string GroupedInteger(uint64_t Value);
std::string FormattedDecimal(double Value);
// The media-type string for the media flags; 0 when none is shown (the BD texts are literal).
std::string MediaTypeText(uint32_t Flags);
}  // namespace ui
