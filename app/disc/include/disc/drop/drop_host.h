// What a drop thread asks of the main window and of the disc jobs beside it. The main window
// implements it; the job semaphore, the cross-session semaphore, the file rules' decision, the
// power check and the format job are theirs.
#pragma once
#include <windows.h>

#include <vector>

#include "disc/drop/dropped_file_scan.h"
#include "disc/span/span_copy.h"

namespace disc {

// The private messages a drop sends to the main window.
constexpr UINT WM_USER_START_ROTATION = 0x8017;
constexpr UINT WM_USER_STOP_ROTATION = 0x8018;
constexpr UINT WM_USER_DISABLEAUTOPLAYPOPUPS = 0x801B;
constexpr UINT WM_USER_ENABLEAUTOPLAYPOPUPS = 0x801C;

// How long a drop waits for a format it started to end.
constexpr DWORD kFormatWaitLimitMs = 4 * 60 * 60 * 1000;

// HandleScanInfo's answer when the drop was handed elsewhere or cancelled.
constexpr int kScanHandledElsewhere = 3;

class DropHost {
 public:
  virtual ~DropHost() = default;
  virtual HWND MainWindow() = 0;
  // The drive's job semaphore: false when it was not free within TimeoutMs.
  virtual bool AcquireJobSemaphore(int Drive, DWORD TimeoutMs) = 0;
  virtual void ReleaseJobSemaphore(int Drive) = 0;
  // The drive's cross-session semaphore taken and given back at once; false (the holder shown)
  // when another session holds it.
  virtual bool DriveIsFree(int Drive) = 0;
  virtual const std::vector<ScanFileRule>& FileRules() = 0;
  virtual const std::vector<ScanFolderRule>& FolderRules() = 0;
  // The file rules' decision for a blank disc; kScanHandledElsewhere stops the drop.
  virtual int HandleScanInfo(int Drive, const ScanInfo& Info, HDROP Drop, bool Dvd) = 0;
  // A file larger than the disc: offers the disc-authoring application or its web page.
  virtual void OfferAuthoring(const ScanInfo& Info, HDROP Drop) = 0;
  // The power check before a long job; false when refused.
  virtual bool CheckPowerForTask(int Task) = 0;
  // Asks for a disc (prompt string PromptId) and waits for it to mount; false when cancelled.
  virtual bool PromptForMedia(int Drive, UINT PromptId) = 0;
  // Formats the blank disc in the drive (asking the user); the event is signalled at the
  // format's end. False when refused or not started.
  virtual bool BeginFormat(int Drive, HANDLE* Done) = 0;
  // The dialogs and the next disc of a span.
  virtual SpanHost& Spanning() = 0;
  // The shell's progress dialog for a span, or null.
  virtual IProgressDialog* MakeProgress() = 0;
};

}  // namespace disc
