// The progress of emptying the CD-burning staging folder: a bar over the bytes moved, the name
// of the file being moved, and Start, Stop and Close. A directory move reports to the window;
// the dialog ends with kCleanStopped (Stop) or kCleanDone (the move's end, or Close).
#pragma once
#include <disc/directory_mover.h>
#include <mfc/common_controls.h>
#include <mfc/mfc.h>

constexpr int kCleanStopped = 0, kCleanDone = 4;

class CCleanImapiCache : public CDialog {
 public:
  CCleanImapiCache();

  // The move whose progress the window shows (none: the bar stays where it is).
  void SetJob(const disc::MoveDirJob* Job) { job_ = Job; }

  int state = 3;
  CProgressCtrl bar;
  CString text;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnBegin();
  void OnStop();
  LRESULT OnMoveFile(WPARAM, LPARAM);
  LRESULT OnMoveError(WPARAM, LPARAM);
  LRESULT OnRemoveDir(WPARAM, LPARAM);
  LRESULT OnMoveDone(WPARAM, LPARAM);
  void OnEnd();
  DECLARE_MESSAGE_MAP()

 private:
  const disc::MoveDirJob* job_ = nullptr;
};
