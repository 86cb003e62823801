// The overwrite question and the offer to hand a drop that no disc holds to the disc-authoring
// application.
#include "ui/copy_prompts.h"

#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>
#include <disc/span/long_name.h>
#include <image_resources/image_resources.h>
#include <shell32/file_info.h>

#include <algorithm>
#include <cstring>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

namespace {

constexpr UINT kOverwriteText = 57381;
constexpr UINT kSizeText = 57383;
constexpr UINT kTitle = 164;
constexpr UINT kHelpFileName = 172;
constexpr UINT kHelpMissingText = 222;
constexpr UINT kHelpMissingCaption = 57344;
constexpr char kAppPathKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tovanel.exe";
constexpr char kAuthoringHelpFile[] = "\\Help\\FClassic.chm";
constexpr char kAuthoringHelpTopic[] = "::/FC_making_data_discs5.html";
constexpr UINT kHtmlHelpCommand = 1;
constexpr int kQuestionIconX = 30, kQuestionIconY = 10;
using HtmlHelpCall = HWND (*)(HWND, LPCSTR, UINT, DWORD_PTR);

// The shell's icon of Path drawn at the top left of the dialog's static Id; nothing when the
// shell has none.
void DrawShellIcon(HWND Dialog, int Id, const std::string& Path) {
  HWND control = ::GetDlgItem(Dialog, Id);
  if (!control || Path.empty()) return;
  SHFILEINFOA info = {};
  if (!SHGetFileInfoA(Path.c_str(), 0, &info, sizeof info, SHGFI_ICON) || !info.hIcon) return;
  HDC dc = ::GetDC(control);
  if (dc) {
    DrawIcon(dc, 0, 0, info.hIcon);
    ::ReleaseDC(control, dc);
  }
  // SHGetFileInfo hands over an icon of the caller's own, which would leak if it were not
  // destroyed.
  DestroyIcon(info.hIcon);
}

// Session notices are asked for on the systems that send them.
bool NotifiesSessions() { return ui::Start().OsClass == ui::OS_WINXP || ui::Start().OsClass == ui::OS_WINVISTA; }

}  // namespace

// Asks whether to overwrite a file. SetFileInfo must run before the dialog opens, because it fills
// the texts that DoDataExchange moves into the controls. The answer comes back as the dialog's
// result: IDYES, IDNO, or IDIGNORE for yes to all.
BEGIN_MESSAGE_MAP(COverwriteDlg, ui::CSessionBoundDlg)
  ON_COMMAND(kOverwriteNo, OnNo)
  ON_COMMAND(IDOK, OnYes)
  ON_COMMAND(kOverwriteAllButton, OnYesToAll)
  ON_MESSAGE(WM_PAINT, OnPaint)
END_MESSAGE_MAP()

void COverwriteDlg::SetFileInfo(const OverwritePromptInfo* Info) {
  if (!Info) return;
  // The name and path may fill their fields without a terminator, so the length is bounded by the
  // field's size.
  m_name.assign(Info->name, strnlen(Info->name, sizeof Info->name));
  m_path.assign(Info->path, strnlen(Info->path, sizeof Info->path));
  // The times as the user reads a clock: in local time.
  m_sourceTime = LocalTimeText(Info->sourceTime).c_str();
  m_targetTime = LocalTimeText(Info->targetTime).c_str();
  m_sourceSize = disc::FillText(kSizeText, {Info->sourceSizeKB}).c_str();
  m_targetSize = disc::FillText(kSizeText, {Info->targetSizeKB}).c_str();
  m_question = disc::AppStringWith(kOverwriteText, m_name).c_str();
}

void COverwriteDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kOverwriteNewTime, m_sourceTime);
  DDX_Text(pDX, kOverwriteNewSize, m_sourceSize);
  DDX_Text(pDX, kOverwriteOldSize, m_targetSize);
  DDX_Text(pDX, kOverwriteOldTime, m_targetTime);
  DDX_Text(pDX, kOverwriteQuestion, m_question);
}

void COverwriteDlg::OnYes() { EndDialog(IDYES); }
void COverwriteDlg::OnNo() { EndDialog(IDNO); }
void COverwriteDlg::OnYesToAll() { EndDialog(IDIGNORE); }

LRESULT COverwriteDlg::OnPaint(WPARAM, LPARAM) {
  PAINTSTRUCT paint;
  // Nothing is drawn in this pair, but it marks the window as painted; without it Windows would
  // keep sending WM_PAINT. The icons then go straight onto the child controls.
  BeginPaint(m_hWnd, &paint);
  EndPaint(m_hWnd, &paint);
  DrawShellIcon(m_hWnd, kOverwriteNewIcon, m_path);
  // Both the new and the old file get the icon of the same path.
  DrawShellIcon(m_hWnd, kOverwriteOldIcon, m_path);
  // The folder the file goes into.
  const size_t slash = m_path.rfind('\\');
  // For C:\Music\a.mp3 this asks for the icon of C:\Music; a path without a folder part draws
  // nothing.
  if (slash != std::string::npos && slash > 0) DrawShellIcon(m_hWnd, kOverwriteFolderIcon, m_path.substr(0, slash));
  return 0;
}

// The offer to pass the drop on: its result is 1 when accepted and 0 when declined or ended by a
// session event. It registers for session notices itself, on the same systems on which Unregister
// takes the registration back.
BEGIN_MESSAGE_MAP(CFabrinSpanDlg, CDialog)
  ON_MESSAGE(WM_PAINT, OnPaint)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_MESSAGE(WM_WTSSESSION_CHANGE, OnSessionChange)
  ON_COMMAND(kAuthoringHelp, OnHelp)
END_MESSAGE_MAP()

void CFabrinSpanDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  SetWindowText(disc::AppString(kTitle).c_str());
}

BOOL CFabrinSpanDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (NotifiesSessions()) disc::RegisterSessionNotification(m_hWnd);
  return TRUE;
}

void CFabrinSpanDlg::Unregister() {
  if (NotifiesSessions()) disc::UnregisterSessionNotification(m_hWnd);
}

void CFabrinSpanDlg::OnOK() { EndDialog(1); }

void CFabrinSpanDlg::OnCancel() {
  Unregister();
  EndDialog(0);
}

LRESULT CFabrinSpanDlg::OnSessionChange(WPARAM Event, LPARAM Session) {
  // The parent is told first and for every event, since the notice may matter to it even when this
  // dialog stays open.
  if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageA(parent, WM_WTSSESSION_CHANGE, Event, Session);
  // These four events close the dialog as if it had been declined; other events are only passed
  // on.
  if (Event == 2 || Event == 4 || Event == 6 || Event == 7) {
    Unregister();
    EndDialog(0);
  }
  return 0;
}

LRESULT CFabrinSpanDlg::OnPaint(WPARAM, LPARAM) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  // This is one of the system's shared icons, so it is not destroyed after drawing.
  if (HICON icon = LoadIconA(nullptr, IDI_QUESTION)) DrawIcon(dc, kQuestionIconX, kQuestionIconY, icon);
  EndPaint(m_hWnd, &paint);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  return 0;
}

// The authoring application's own help, two folders above the application's.
void CFabrinSpanDlg::OnHelp() {
  char folder[MAX_PATH] = "";
  DWORD type = 0, size = sizeof folder - 1;
  if (!CMainDlg::ReadRegistryValue(HKEY_LOCAL_MACHINE, kAppPathKey, "Path", &type, folder, &size)) *folder = 0;
  std::string path = folder;
  // Each pass cuts the last part: C:\Apps\Suite\Tool becomes C:\Apps. A path with no backslash
  // left becomes empty.
  for (int part = 0; part < 2; ++part) {
    const size_t slash = path.rfind('\\');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  path += kAuthoringHelpFile;
  // The file is looked for first, so that a missing one gives a message with its name rather than
  // a failed help call. If the file exists but the help library does not load, nothing is shown.
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (HMODULE library = LoadLibraryA("hhctrl.ocx")) {
      auto help = reinterpret_cast<HtmlHelpCall>(reinterpret_cast<void (*)()>(GetProcAddress(library, "HtmlHelpA")));
      CWnd* main = AfxGetMainWnd();
      if (help) help(main ? main->m_hWnd : nullptr, (path + kAuthoringHelpTopic).c_str(), kHtmlHelpCommand, 0);
      FreeLibrary(library);
    }
    return;
  }
  const std::string text = disc::AppStringWith(kHelpMissingText, disc::AppString(kHelpFileName));
  MessageBoxA(nullptr, text.c_str(), disc::AppString(kHelpMissingCaption).c_str(),
              MB_TOPMOST | MB_SETFOREGROUND | MB_ICONEXCLAMATION);
}

// Offers a made name for one that is too long. The request stays with the caller: Accept writes
// the chosen name into its Result buffer, and the dialog's result tells whether to use it once,
// use it for all or skip.
BEGIN_MESSAGE_MAP(CLongNameDlg, ui::CSessionBoundDlg)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(kLongNameForAll, OnUseForAll)
  ON_COMMAND(kLongNameSkipButton, OnSkip)
END_MESSAGE_MAP()

std::string CLongNameDlg::MakeUniqueName(const LongNameRequest& Request) { return disc::MakeUniqueLongName(Request); }

void CLongNameDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kLongNameEdit, m_proposed);
  DDX_Text(pDX, kLongNameText, m_longName);
}

BOOL CLongNameDlg::OnInitDialog() {
  // Both texts must be set before the base class call, because the dialog's first data transfer
  // puts them into the controls.
  if (m_request) {
    m_longName = m_request->Name ? m_request->Name : "";
    m_proposed = MakeUniqueName(*m_request).c_str();
  }
  CSessionBoundDlg::OnInitDialog();
  ::SendDlgItemMessageA(m_hWnd, kLongNameEdit, EM_LIMITTEXT, kLongNameLimit, 0);
  if (HICON icon = LoadIconA(nullptr, IDI_EXCLAMATION))
    ::SendDlgItemMessageA(m_hWnd, kLongNameIcon, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  return TRUE;
}

// Both accepting buttons hand back the made name: what was typed into the box is not read.
void CLongNameDlg::Accept(int Result) {
  if (m_request && m_request->Result) {
    const std::string name(m_proposed.GetString(), std::min<size_t>(m_proposed.GetLength(), kLongNameLimit));
    // The copy includes the terminator, so Result must have room for kLongNameLimit + 1 bytes.
    std::memcpy(m_request->Result, name.c_str(), name.size() + 1);
  }
  EndDialog(Result);
}

void CLongNameDlg::OnOK() { Accept(kLongNameUse); }
void CLongNameDlg::OnUseForAll() { Accept(kLongNameUseForAll); }
void CLongNameDlg::OnSkip() { EndDialog(kLongNameSkip); }
// Closed without an answer: as skipped, never as "for all".
void CLongNameDlg::OnCancel() { EndDialog(kLongNameSkip); }

namespace {
constexpr UINT_PTR kDiscPollTimer = 99;
constexpr UINT kDiscPollMs = 1000;
constexpr UINT kNextDiscText = 61012;
constexpr UINT kStopCopyQuestion = 57440;
constexpr UINT kDismissPrompt = WM_USER + 0x100;  // the prompt's own: destroy it on its thread
}  // namespace

// Asks for the next disc on behalf of the span's thread. That thread learns of the answer through
// m_doneEvent, reads m_choice and later calls Dismiss. The object deletes itself, but only after
// it has been dismissed and its window is gone, so it must be created with new.
BEGIN_MESSAGE_MAP(CSpanDlg, CDialog)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_WM_TIMER()
  ON_COMMAND(kSpanContinueButton, OnContinue)
  ON_MESSAGE(kDismissPrompt, OnDismiss)
END_MESSAGE_MAP()

void CSpanDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

// Needs an existing window, since it sets a control's text and may start a timer.
void CSpanDlg::Init(SpanPromptRequest* Request) {
  if (!Request) return;
  m_drive = Request->Drive;
  m_mode = Request->Mode;
  m_doneEvent = Request->DoneEvent;
  // The fields are copied before this event is set and Request is not read afterwards, so nothing
  // here depends on it once the waiting side goes on.
  if (Request->StartedEvent) SetEvent(Request->StartedEvent);
  UpdateData(FALSE);
  ::SetDlgItemTextA(m_hWnd, kSpanText, disc::AppStringWith(kNextDiscText, std::string(1, char('A' + m_drive))).c_str());
  if (m_mode == kSpanPromptAwaitDisc) SetTimer(kDiscPollTimer, kDiscPollMs, nullptr);
}

// The choice is written before the span's thread is woken.
void CSpanDlg::Finish(int Choice) {
  if (m_mode == kSpanPromptAwaitDisc) KillTimer(kDiscPollTimer);
  // The first answer stands: a nonzero choice means one was given, and later calls neither change
  // it nor signal again.
  if (m_choice.load()) return;
  m_choice = Choice;
  if (m_doneEvent) SetEvent(m_doneEvent);
}

// In the await mode the drive is checked once a second, and a disc found there answers "continue"
// without a click. Other timers get the default handling.
void CSpanDlg::OnTimer(UINT_PTR Id) {
  if (Id != kDiscPollTimer || m_mode != kSpanPromptAwaitDisc) {
    Default();
    return;
  }
  if (disc::IsMediaPresent(static_cast<int>(m_drive))) Finish(kSpanContinue);
}

void CSpanDlg::OnContinue() {
  // The button does nothing while the awaited drive is still empty.
  if (m_mode == kSpanPromptAwaitDisc && !disc::IsMediaPresent(static_cast<int>(m_drive))) return;
  Finish(kSpanContinue);
}

void CSpanDlg::OnCancel() {
  if (m_choice.load()) return;
  // The message box runs its own message loop, so the poll timer still fires behind it. If a disc
  // is found meanwhile, that answer stands and a later Yes is ignored by Finish.
  if (MessageBoxA(m_hWnd, disc::AppString(kStopCopyQuestion).c_str(), disc::AppString(kTitle).c_str(),
                  MB_YESNO | MB_TOPMOST | MB_SETFOREGROUND) == IDYES)
    Finish(kSpanCancel);
}

// Meant for the span's thread. A window can be destroyed only by the thread that created it, so a
// live one is sent a message instead; with no window left the object is deleted at once. Either
// way the caller must not use the object again.
void CSpanDlg::Dismiss() {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dismissed = true;
    // The handle is copied under the lock because PostNcDestroy may delete the object before the
    // message is posted; after this block only the local copy is used.
    window = m_destroyed ? nullptr : m_hWnd;
  }
  if (!window) {
    delete this;
    return;
  }
  ::PostMessageA(window, kDismissPrompt, 0, 0);
}

LRESULT CSpanDlg::OnDismiss(WPARAM, LPARAM) {
  ShowWindow(SW_HIDE);
  DestroyWindow();  // the object is deleted when its window is gone
  return 0;
}

// A prompt whose window goes before it was answered (its owner closed) ends as declined; the
// object lives on until the span's thread has dismissed it.
void CSpanDlg::PostNcDestroy() {
  // Without this the span's thread would go on waiting for an answer that can no longer come.
  if (!m_choice.load()) {
    m_choice = kSpanCancel;
    if (m_doneEvent) SetEvent(m_doneEvent);
  }
  bool dismissed = false;
  {
    // The block ends before the delete below, because the lock is a member and must be released
    // while the object still exists.
    std::lock_guard<std::mutex> hold(m_lock);
    m_destroyed = true;
    dismissed = m_dismissed;
  }
  if (dismissed) delete this;
}
