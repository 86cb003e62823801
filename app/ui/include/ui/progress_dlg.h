// The per-drive progress window of a format, erase or close: the estimate of the minutes the work
// takes, a bar, the time elapsed and what is being done. The main window makes one per drive,
// hidden, and owns it until the main window ends; the job threads start and feed it by messages.
#pragma once
#include <mfc/common_controls.h>
#include <mfc/mfc.h>
#include <windows.h>

#include <cstdint>

class CMainDlg;

// A moment of the clock in days, and whether it was ever set.
struct ProgressDate {
  double Days = 0;
  bool Valid = false;
  static ProgressDate Now();
  // Whole seconds from Earlier to this moment, rounded to the nearest second.
  long SecondsSince(const ProgressDate& Earlier) const;
};

class CProgressDlg : public CDialog {
 public:
  // Main: the main window whose placement decides whether the window is raised when it opens.
  explicit CProgressDlg(CMainDlg* Main = nullptr);

  // The end of the work: the clock stops and the bar fills, resting a second at 90 when it was
  // below that and half a second at 100. Runs on the calling thread.
  void Close();
  bool Running() const { return running_; }

  ProgressDate startTime, nowTime, firstUpdateTime;
  int percent = 0;
  CProgressCtrl bar;
  CString titleText, elapsedText, waitText;
  int drive = 0;  // also the id of the window's one-second timer
  int highMinutes = 100, lowMinutes = 0;
  uint32_t driven1 = 0, driven2 = 0;
  bool firstUpdate = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void PostNcDestroy() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  LRESULT OnCloseMessage(WPARAM, LPARAM);
  LRESULT OnTimerMessage(WPARAM, LPARAM);
  LRESULT OnStart(WPARAM, LPARAM);
  LRESULT OnProgress(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void SetEstimate(int Minutes);
  void SetBar(int Percent);
  void Refresh();

  CMainDlg* main_ = nullptr;
  bool running_ = false;
};

// Raises Window to the top of the z-order without keeping it there, when the main window is
// neither kept on top nor hidden (a window placed for its owner would otherwise open behind it).
void RaiseForOwner(CMainDlg* Main, HWND Window);
