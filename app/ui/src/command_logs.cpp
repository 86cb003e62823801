// The recorder command logs of the capable drives, kept by the recorder runtime.
#include <disc/recorder_helper.h>

#include "ui/main_dlg.h"

void CMainDlg::CaptureCommandLog(int Index) {
  disc::RecorderAddress address = 0;
  if (Index >= 0 && Index < kDriveCount && disc::recorder::AddressOfDrive(Index, &address))
    disc::recorder::KWR4VSDCaptureCurrentCommandLog(address);
}

void CMainDlg::StopCommandLog(int Index) {
  for (int i = 0; i < kDriveCount; ++i) {
    if (Index != -1 && i != Index) continue;
    if (Index == -1 && !(m_dwCurDrives & (1u << i))) continue;
    disc::RecorderAddress address = 0;
    if (disc::recorder::AddressOfDrive(i, &address)) disc::recorder::KWR4VSDStopCommandLogging(address);
  }
}
