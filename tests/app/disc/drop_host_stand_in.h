// A window of the test's thread standing in for the application's main window as the drop threads
// see it: it answers the private messages a worker sends (keeping count of them) and holds the
// per-drive job semaphores; what the drop threads ask of it beyond that is answered as each test sets.
#pragma once
#include <disc/drop/drop_host.h>
#include <windows.h>

#include <map>

#include "report_window.h"

namespace test {

class DropHostStandIn : public disc::DropHost {
 public:
  DropHostStandIn() : Window_("DropHostStandIn", Procedure) {
    Counts().clear();
    for (HANDLE& s : JobSemaphores_) s = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  }
  ~DropHostStandIn() override {
    for (HANDLE s : JobSemaphores_) CloseHandle(s);
  }
  // How often each private message came since the window was made.
  static std::map<UINT, int>& Counts() {
    static std::map<UINT, int> counts;
    return counts;
  }
  HANDLE JobSemaphore(int Drive) { return JobSemaphores_[Drive]; }

  HWND MainWindow() override { return Window_.Get(); }
  bool AcquireJobSemaphore(int Drive, DWORD TimeoutMs) override {
    return WaitForSingleObject(JobSemaphores_[Drive], TimeoutMs) == WAIT_OBJECT_0;
  }
  void ReleaseJobSemaphore(int Drive) override { ReleaseSemaphore(JobSemaphores_[Drive], 1, nullptr); }
  bool DriveIsFree(int) override { return true; }
  const std::vector<disc::ScanFileRule>& FileRules() override { return FileRules_; }
  const std::vector<disc::ScanFolderRule>& FolderRules() override { return FolderRules_; }
  int HandleScanInfo(int, const disc::ScanInfo&, HDROP, bool) override { return 0; }
  void OfferAuthoring(const disc::ScanInfo&, HDROP) override { ++AuthoringOffers; }
  bool CheckPowerForTask(int) override { return true; }
  bool PromptForMedia(int, UINT) override { return false; }
  bool BeginFormat(int, HANDLE*) override { return false; }
  disc::SpanHost& Spanning() override { return *Span; }
  IProgressDialog* MakeProgress() override { return nullptr; }

  disc::SpanHost* Span = nullptr;
  int AuthoringOffers = 0;

 private:
  static LRESULT Procedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message >= 0x8000 && Message < 0xC000) {
      ++Counts()[Message];
      return 0;
    }
    return DefWindowProcA(Window, Message, WParam, LParam);
  }
  ReportWindow Window_;
  HANDLE JobSemaphores_[26] = {};
  std::vector<disc::ScanFileRule> FileRules_;
  std::vector<disc::ScanFolderRule> FolderRules_;
};

}  // namespace test
