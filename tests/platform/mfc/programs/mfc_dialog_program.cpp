// A program on the class framework started as the desktop application starts: its application
// object runs its main dialog modally from InitInstance, and the program ends when that returns.
// The dialog's end code is the program's exit code; the members it ends with, and whether the
// application's help ran, go to C:\dialog_result.txt.
#include <mfc/mfc.h>

#include <cstring>

namespace {

constexpr UINT kMainDialogId = 100;
constexpr int kNameEdit = 1014, kShowCheck = 1004;
constexpr char kResultFile[] = "C:\\dialog_result.txt";

class CNameDlg : public CDialog {
 public:
  CNameDlg() : CDialog(kMainDialogId) {}
  CString m_name = "none";
  int m_show = 0;

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowText("Volume Name");
    return TRUE;
  }
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, kNameEdit, m_name);
    DDX_Check(pDX, kShowCheck, m_show);
  }
};

class CDialogApp : public CWinApp {
 public:
  CDialogApp() : CWinApp("Volume") {}
  BOOL InitInstance() override {
    CNameDlg dialog;
    m_pMainWnd = &dialog;
    m_nResult = static_cast<int>(dialog.DoModal());
    CString text;
    text.Format("%s|%d|%s\n", dialog.m_name.GetString(), dialog.m_show, m_bHelped ? "help" : "no help");
    HANDLE file = CreateFileA(kResultFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
      WriteFile(file, text.GetString(), static_cast<DWORD>(text.GetLength()), &written, nullptr);
      CloseHandle(file);
    }
    return FALSE;
  }
  int ExitInstance() override { return m_nResult; }
  void WinHelp(DWORD_PTR, UINT) override { m_bHelped = true; }

 private:
  int m_nResult = -1;
  bool m_bHelped = false;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDialogApp, CWinApp)
  ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CDialogApp theApp;

}  // namespace

int main() { return AfxWinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL); }
