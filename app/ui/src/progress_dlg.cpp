/*
 * Shows one drive's job at work: a title, often an estimate in minutes, a bar, a wait line and the
 * elapsed time. A start message fills the state, resets the bar and starts a one-second timer. The
 * two driven flags then decide what moves the bar: the timer, going by the estimate, when the
 * first is zero, or the job's progress messages when both are set. Both paths share percent, and
 * they change the member texts first and then call Refresh to bring them to the controls.
 */
#include "ui/progress_dlg.h"

#include <disc/app_messages.h>
#include <disc/app_strings.h>
#include <disc/jobs/job_messages.h>

#include <cmath>
#include <string>

#include "ui/main_dlg.h"
#include "ui/resource_ids.h"
#include "ui/start_state.h"

namespace {

constexpr int kTitleControl = 1022, kBarControl = 1023, kElapsedControl = 1039, kWaitControl = 1081;
constexpr UINT kEstimateText = 134, kHoursText = 142, kMinutesText = 143, kSecondsText = 144, kElapsedText = 145;
constexpr UINT kWaitDefault = 196;
constexpr char kTitleDefault[] = "Disc Preparation", kWaitInitial[] = "Please Wait";
constexpr UINT kTickMs = 1000;
constexpr int kCloseRest = 90;
constexpr DWORD kRestAtNinetyMs = 1000, kRestAtEndMs = 500;
constexpr double kSecondsPerDay = 86400.0;

std::string DriveLetter(int Drive) {
  return std::string(1, Drive >= 0 && Drive < 26 ? static_cast<char>('A' + Drive) : '?');
}

}  // namespace

ProgressDate ProgressDate::Now() {
  SYSTEMTIME now = {};
  // Universal time, so a switch to or from summer time during a job does not shift the elapsed
  // time.
  GetSystemTime(&now);
  // Days from the civil date (proleptic Gregorian calendar), then the time of day.
  const int y = now.wYear - (now.wMonth <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int m = now.wMonth;
  // The year is counted from March, which puts the leap day at its end: 1 March is day 0 and 1
  // January day 306. For 1 March 2024, era 5 and yoe 24 give doe 8766 and days 739251, one more
  // than for 29 February.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + now.wDay - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const double days = double(era) * 146097 + doe;
  const double seconds = now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
  return {days + seconds / kSecondsPerDay, true};
}

long ProgressDate::SecondsSince(const ProgressDate& Earlier) const {
  return std::lround((Days - Earlier.Days) * kSecondsPerDay);
}

void RaiseForOwner(CMainDlg* Main, HWND Window) {
  // Going topmost and straight back lifts the window above the others without leaving it pinned
  // there.
  if (!Main || !Window || !Main->IsPlacedForOwner()) return;
  ::SetWindowPos(Window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(Window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BEGIN_MESSAGE_MAP(CProgressDlg, CDialog)
ON_MESSAGE(WM_CLOSE, OnCloseMessage)
ON_MESSAGE(WM_TIMER, OnTimerMessage)
ON_MESSAGE(WM_PROGRESS_START, OnStart)
ON_MESSAGE(WM_USER_DISC_FORMAT, OnProgress)
END_MESSAGE_MAP()

CProgressDlg::CProgressDlg(CMainDlg* Main)
    : CDialog(IDD_PROGRESS), titleText(kTitleDefault), waitText(kWaitInitial), main_(Main) {}

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, kBarControl, bar);
  DDX_Text(pDX, kTitleControl, titleText);
  DDX_Text(pDX, kElapsedControl, elapsedText);
  DDX_Text(pDX, kWaitControl, waitText);
}

// The main window owns the object: the end of the window leaves it to its owner.
void CProgressDlg::PostNcDestroy() {}

BOOL CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  bar.SetStep(100);
  bar.SetPos(0);
  RaiseForOwner(main_, m_hWnd);
  return TRUE;
}

// Enter and Esc leave the window as it is: the work it shows goes on.
void CProgressDlg::OnOK() {}
void CProgressDlg::OnCancel() {}

// The main window and the job threads keep using the window after a close: it stops its clock
// and hides, and stays for the drive's next job.
LRESULT CProgressDlg::OnCloseMessage(WPARAM, LPARAM) {
  KillTimer(drive);
  running_ = false;
  ShowWindow(SW_HIDE);
  return 0;
}

LRESULT CProgressDlg::OnStart(WPARAM, LPARAM lParam) {
  const auto* request = reinterpret_cast<const ProgressStartRequest*>(lParam);
  if (!request) return 0;
  lowMinutes = static_cast<int>(request->LowMinutes);
  highMinutes = static_cast<int>(request->HighMinutes);
  drive = static_cast<int>(request->Drive);
  driven1 = request->Driven1;
  driven2 = request->Driven2;
  firstUpdate = true;
  const std::string letter = DriveLetter(drive);
  titleText = request->TitleId ? disc::AppStringWith(request->TitleId, letter)
                               : disc::FillText(kEstimateText, {lowMinutes, highMinutes});
  waitText = disc::AppStringWith(request->WaitId ? request->WaitId : kWaitDefault, letter);
  startTime = ProgressDate::Now();
  // The drive number serves as the timer id, which OnTimerMessage compares and both closing paths
  // kill.
  SetTimer(drive, kTickMs);
  running_ = true;
  percent = 0;
  bar.SetPos(0);
  Refresh();
  // Signalled last, after the state, the clock and the controls are set, so that a thread waiting
  // on it finds the window ready.
  if (request->StartedEvent) SetEvent(request->StartedEvent);
  return 0;
}

void CProgressDlg::SetEstimate(int Minutes) {
  // The range widens with the length: 3 gives 3 to 4, 7 gives 7 to 9 and 20 gives 20 to 24, while
  // 0 becomes 1 to 2. The new title reaches the window at the next Refresh.
  const int high = Minutes < 5 ? Minutes + 1 : Minutes < 10 ? Minutes + 2 : Minutes + Minutes / 5;
  lowMinutes = Minutes;
  highMinutes = high;
  if (Minutes == 0) {
    lowMinutes = 1;
    highMinutes = high + 1;
  }
  titleText = disc::FillText(kEstimateText, {lowMinutes, highMinutes});
}

LRESULT CProgressDlg::OnProgress(WPARAM wParam, LPARAM lParam) {
  if (!driven1 || !driven2) return 0;
  long seconds = static_cast<long>(wParam);
  // With no time in wParam, the seconds are counted from the first such message after the start.
  if (wParam == 0) {
    if (firstUpdate) {
      firstUpdateTime = ProgressDate::Now();
      firstUpdate = false;
    }
    nowTime = ProgressDate::Now();
    seconds = nowTime.SecondsSince(firstUpdateTime);
  }
  // Here percent still holds the previous message's value. 300 seconds at 20 percent give 1500
  // seconds, so 25 minutes and a title of 25 to 30; at 0 percent the division is avoided.
  const long estimate = percent > 0 ? seconds / percent * 100 : 0;
  const int minutes = static_cast<int>(estimate / 60);
  if (minutes == 0 || percent == 2 || minutes % 5 == 0) SetEstimate(minutes);
  percent = static_cast<int>(lParam);
  bar.SetPos(percent);
  Refresh();
  return 0;
}

LRESULT CProgressDlg::OnTimerMessage(WPARAM wParam, LPARAM) {
  if (static_cast<int>(wParam) != drive) return Default();
  nowTime = ProgressDate::Now();
  const long x = nowTime.SecondsSince(startTime);
  if (driven1 == 0 && x <= long(highMinutes) * 6000) {
    // With an estimate of 4 to 6 minutes average is 300 and full is 360: after 150 seconds a bar
    // below 50 is set to 41, while one already at 50 or more stays put.
    const long average = long(lowMinutes + highMinutes) * 60 / 2;
    const long full = long(highMinutes) * 60;
    // An estimate of no time at all leaves the bar where it is.
    if (average > 0 && full > 0 && percent < x * 100 / average) percent = static_cast<int>(x * 100 / full);
    bar.SetPos(percent);
  }
  std::string text = disc::AppString(kElapsedText);
  if (x / 3600 > 0) text += disc::FillText(kHoursText, {x / 3600});
  text += " " + disc::FillText(kMinutesText, {x % 3600 / 60}) + " " + disc::FillText(kSecondsText, {x % 60});
  elapsedText = text;
  Refresh();
  return 0;
}

void CProgressDlg::SetBar(int Percent) {
  percent = Percent;
  if (m_hWnd) bar.SetPos(Percent);
}

void CProgressDlg::Close() {
  if (m_hWnd) KillTimer(drive);
  running_ = false;
  // Sleep holds the calling thread: one and a half seconds in all when the bar was below 90, half
  // a second otherwise.
  if (percent < kCloseRest) {
    SetBar(kCloseRest);
    Sleep(kRestAtNinetyMs);
  }
  SetBar(100);
  Sleep(kRestAtEndMs);
}

void CProgressDlg::Refresh() {
  if (m_hWnd) UpdateData(FALSE);
}
