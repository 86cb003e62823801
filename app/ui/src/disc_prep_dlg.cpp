/*
 * Shows a short text about one drive in a window that is resized to fit it. The dialog starts with
 * a default text; a WM_DISCPREP_SHOW message then brings a drive index and a string id, from which
 * the handler builds the new text, measures it in the dialog's font, resizes the window and pushes
 * the text into the control. The text member is the single source for the control, through
 * DoDataExchange.
 */
#include "ui/disc_prep_dlg.h"

#include <disc/app_strings.h>
#include <disc/jobs/job_messages.h>

#include <string>

#include "ui/main_dlg.h"
#include "ui/progress_dlg.h"
#include "ui/resource_ids.h"
#include "ui/start_state.h"

namespace {
constexpr int kTextControl = 1079;
constexpr UINT kDefaultText = 196;
}  // namespace

BEGIN_MESSAGE_MAP(DiscPrepDlg, CDialog)
ON_MESSAGE(WM_DISCPREP_SHOW, OnShowText)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

DiscPrepDlg::DiscPrepDlg(CMainDlg* Main) : CDialog(IDD_DISC_PREP), main_(Main) {}

void DiscPrepDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kTextControl, text);
}

BOOL DiscPrepDlg::OnInitDialog() {
  // Set before the base call, whose initial data exchange copies text into the control.
  text = disc::AppString(kDefaultText);
  return CDialog::OnInitDialog();
}

LRESULT DiscPrepDlg::OnShowText(WPARAM Drive, LPARAM TextId) {
  // Drive counts from 0, so 2 gives "C"; 26 and above give "?".
  const std::string letter(1, Drive < 26 ? static_cast<char>('A' + Drive) : '?');
  text = disc::AppStringWith(TextId ? static_cast<UINT>(TextId) : kDefaultText, letter);
  // The window is fitted to the text: as wide as the text, and as high as it with half as much
  // frame again as the window has.
  RECT window = {}, client = {};
  GetWindowRect(&window);
  GetClientRect(&client);
  RECT measured = client;
  if (HDC dc = ::GetDC(m_hWnd)) {
    HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    ::DrawTextA(dc, text, -1, &measured, DT_CALCRECT | DT_EDITCONTROL);
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  // Title bar and borders together: a window 120 high with a client area of 90 gives 30, so a text
  // 40 high makes the window 40 + 45 = 85 high.
  const int frame = (window.bottom - window.top) - (client.bottom - client.top);
  MoveWindow(window.left, window.top, measured.right - measured.left,
             measured.bottom - measured.top + frame * 3 / 2);
  UpdateData(FALSE);
  return 0;
}

void DiscPrepDlg::OnShowWindow(BOOL Show, UINT) {
  if (!Show) ui::Log(9, "DiscPrepDlg, OnShowWindow, Hiding window.");
  Default();
  if (Show) RaiseForOwner(main_, m_hWnd);
}
