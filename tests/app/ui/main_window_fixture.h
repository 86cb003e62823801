// The application's main window in the test's process, as InitInstance makes it: the
// application object with its drive semaphores, the resource library, and the window made from
// its template on the test's thread (the test pumps its messages). Each test starts with no
// settings stored.
#pragma once
#include <disc/api_session.h>
#include <disc/app_strings.h>
#include <gtest/gtest.h>
#include <ui/main_dlg.h>
#include <ui/tovanel_app.h>
#include <wait_until.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app_install.h"
#include "shown_dialog.h"

namespace test {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallApplication();
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
    GuiResponderReset(FALSE);
    // A window of an earlier test may have left its quit request in the thread's queue, and a
    // modal loop that met it would end at once.
    DropQueuedQuit();
    Resources_ = LoadLibraryA((std::string(kAppFolder) + "TVLRes.dll").c_str());
    ASSERT_NE(nullptr, Resources_);
    AfxSetResourceHandle(Resources_);
    disc::SetAppStringModule(Resources_);
    ui::Start() = ui::StartState();
    ui::Start().OsClass = ui::ComputeOsClass();
    App_ = std::make_unique<CTovanelApp>();
    App_->m_osClass = ui::Start().OsClass;
    App_->OpenDriveSemaphores();
  }
  void TearDown() override {
    CloseWindow();
    App_.reset();
    while (disc::ReleaseApiSession(false, true) > 0) {
    }
    AfxSetResourceHandle(nullptr);
    disc::SetAppStringModule(nullptr);
    if (Resources_) FreeLibrary(Resources_);
    RemoveTree(HKEY_CURRENT_USER, kUserKey);
  }

  // The window made and started from its template; false when it could not be.
  bool OpenWindow() {
    Dialog = std::make_unique<CMainDlg>();
    App_->m_pMainWnd = Dialog.get();
    return Dialog->Create(IDD_MAIN_DIALOG) && Dialog->m_hWnd;
  }
  void CloseWindow() {
    if (!Dialog) return;
    if (Dialog->m_hWnd) Dialog->DestroyWindow();
    App_->m_pMainWnd = nullptr;
    Dialog.reset();
  }
  static void Pump(std::chrono::milliseconds Time = std::chrono::milliseconds(10)) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) AfxTranslateAndDispatch(&m);
    std::this_thread::sleep_for(Time);
  }

  std::unique_ptr<CTovanelApp> App_;
  std::unique_ptr<CMainDlg> Dialog;
  HMODULE Resources_ = nullptr;
};

}  // namespace test
