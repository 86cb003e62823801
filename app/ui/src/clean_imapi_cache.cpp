/*
 * Shows the progress of a directory move in a dialog. The begin command only marks the state and
 * changes the text; the bar and the file name follow the WM_MOVEDIR messages. The done message or
 * the end command closes with kCleanDone, the stop command with kCleanStopped.
 */
#include "ui/clean_imapi_cache.h"

#include <disc/app_strings.h>
#include <ui/pump_messages.h>

namespace {
constexpr UINT kTemplate = 252;
constexpr int kStopControl = 1182, kBeginControl = 1183, kBarControl = 1184, kTextControl = 1185, kEndControl = 1186;
constexpr UINT kMovingText = 225, kErrorText = 226;
constexpr int kBarEnd = 1000;
constexpr int kSettleRounds = 100;
constexpr DWORD kSettleMs = 5;
}  // namespace

BEGIN_MESSAGE_MAP(CCleanImapiCache, CDialog)
ON_COMMAND(kBeginControl, OnBegin)
ON_COMMAND(kStopControl, OnStop)
ON_MESSAGE(WM_MOVEDIR_MOVEFILE, OnMoveFile)
ON_MESSAGE(WM_MOVEDIR_ERROR, OnMoveError)
ON_MESSAGE(WM_MOVEDIR_REMOVEDIR, OnRemoveDir)
ON_MESSAGE(WM_MOVEDIR_DONE, OnMoveDone)
ON_COMMAND(kEndControl, OnEnd)
END_MESSAGE_MAP()

CCleanImapiCache::CCleanImapiCache() : CDialog(kTemplate) {}

void CCleanImapiCache::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, kBarControl, bar);
  DDX_Text(pDX, kTextControl, text);
}

BOOL CCleanImapiCache::OnInitDialog() {
  const BOOL result = CDialog::OnInitDialog();
  bar.SetRange32(0, kBarEnd);
  return result;
}

void CCleanImapiCache::OnBegin() {
  state = 1;
  text = disc::AppString(kMovingText);
  UpdateData(FALSE);
}

void CCleanImapiCache::OnStop() {
  state = 0;
  EndDialog(kCleanStopped);
}

void CCleanImapiCache::OnEnd() { EndDialog(kCleanDone); }

LRESULT CCleanImapiCache::OnMoveFile(WPARAM, LPARAM) {
  disc::MoveDirProgress progress = {};
  // A nonzero result means there are no figures to show, so the bar and the text stay as they
  // were.
  if (disc::GetMoveDirProgress(job_, &progress) != 0) return 0;
  if (progress.TotalBytes != 0) {
    // Under a thousand bytes in all the share is taken whole rather than by thousandths.
    const uint64_t step = progress.TotalBytes / kBarEnd;
    // With 2,500,000 bytes in all a step is 2,500, so 1,250,000 moved gives 500. With 500 in all
    // the step is 0, and 250 moved gives 250 * 1000 / 500 = 500.
    const uint64_t done = step ? progress.BytesMoved / step : progress.BytesMoved * kBarEnd / progress.TotalBytes;
    // The step is rounded down, so the count can pass the end: 1,999 of 1,999 bytes gives 1,999,
    // held to 1,000.
    bar.SetPos(static_cast<int>(done > uint64_t(kBarEnd) ? kBarEnd : done));
  }
  progress.FileName[sizeof progress.FileName - 1] = '\0';
  text = progress.FileName;
  UpdateData(FALSE);
  return 0;
}

LRESULT CCleanImapiCache::OnMoveError(WPARAM, LPARAM) {
  text = disc::AppString(kErrorText);
  UpdateData(FALSE);
  return 0;
}

LRESULT CCleanImapiCache::OnRemoveDir(WPARAM, LPARAM) { return 0; }

LRESULT CCleanImapiCache::OnMoveDone(WPARAM, LPARAM) {
  ui::PumpMessages();
  // Keeps handling messages for at least half a second (100 rounds of 5 ms), so late ones reach
  // the dialog before it closes.
  for (int round = 0; round < kSettleRounds; ++round) {
    Sleep(kSettleMs);
    ui::PumpMessages();
  }
  EndDialog(kCleanDone);
  return 0;
}
