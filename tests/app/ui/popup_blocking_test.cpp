// Blocking the system's media-insertion popups through the popup manager, when the machine has
// it, on the requests of the disc jobs.
#include <com/com.h>
#include <outside/insertion_popups.h>
#include <ui/private_messages.h>

#include <filesystem>

#include "main_window_fixture.h"

namespace test {
namespace {

// The tests send the window the block and unblock requests and watch the application's mutex, with
// the manager installed as a COM server and without it. InstallManager has to run before
// StartPopupManager, and both before the requests.
constexpr char kInstalledManager[] = "C:\\WINDOWS\\system32\\InsertionPopups.dll";

class PopupBlocking : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // S_FALSE, meaning already initialised, also passes and equally needs the OleUninitialize in
    // TearDown.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    App_->m_osClass = ui::OS_WINXP;
  }
  // The order matters: the application lets go of the manager first, then COM can unload the
  // library, and only then can its file be deleted. The error code keeps an absent file from
  // throwing.
  void TearDown() override {
    App_->UnblockMediaINsertionPopups();
    App_->StopPopupManager();
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ServerKey().c_str());
    CoFreeUnusedLibraries();
    std::error_code ignored;
    std::filesystem::remove(HostPath(kInstalledManager), ignored);
    OleUninitialize();
    MainWindowTest::TearDown();
  }
  static std::string ServerKey() {
    return "CLSID\\" + com::GuidText(CLSID_InsertionPopupManager) + "\\InprocServer32";
  }
  static void InstallManager() {
    std::filesystem::copy_file(INSERTION_POPUPS_PATH, HostPath(kInstalledManager),
                               std::filesystem::copy_options::overwrite_existing);
    StoreText(HKEY_CLASSES_ROOT, ServerKey(), nullptr, kInstalledManager);
  }
  // The calls the manager in this process recorded.
  static std::string ManagerCalls() {
    using Calls = uint32_t (*)(char*, uint32_t);
    auto calls = reinterpret_cast<Calls>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA(kInstalledManager), "InsertionPopups_StandIn_Calls")));
    // Without the loaded module the lookup gives null; this text then appears in the failure
    // messages.
    if (!calls) return "<no manager>";
    // The first call gives the length, and one more byte holds the terminator.
    std::string text(calls(nullptr, 0) + 1, '\0');
    calls(text.data(), static_cast<uint32_t>(text.size()));
    return text.c_str();
  }
};

TEST_F(PopupBlocking, JobsRequestsBlockAndUnblockThroughTheManager) {
  InstallManager();
  App_->StartPopupManager();
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0));
  EXPECT_TRUE(App_->HoldsPopupMutex());
  EXPECT_EQ(0, SendMessageA(Dialog->m_hWnd, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0));
  EXPECT_FALSE(App_->HoldsPopupMutex());
  const std::string calls = ManagerCalls();
  const size_t registered = calls.find("RegisterClient"), blocked = calls.find("BlockPopups 0x3FE -> 0"),
               unblocked = calls.find("UnblockPopups");
  // Presence is checked separately because npos is the largest value, so a missing UnblockPopups
  // would pass the order check.
  EXPECT_NE(std::string::npos, registered) << calls;
  EXPECT_NE(std::string::npos, blocked) << calls;
  EXPECT_NE(std::string::npos, unblocked) << calls;
  EXPECT_LT(registered, blocked) << calls;
  EXPECT_LT(blocked, unblocked) << calls;
}

TEST_F(PopupBlocking, WithoutTheManagerOnlyTheMutexMarksTheBlock) {
  App_->StartPopupManager();
  ASSERT_TRUE(OpenWindow());
  SendMessageA(Dialog->m_hWnd, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0);
  EXPECT_TRUE(App_->HoldsPopupMutex());
  // Opening by name succeeds only while the mutex exists. The handle is closed at once so that it
  // does not keep the mutex alive.
  HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, kPopupMutexName);
  EXPECT_NE(nullptr, other);
  if (other) CloseHandle(other);
  SendMessageA(Dialog->m_hWnd, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
  EXPECT_FALSE(App_->HoldsPopupMutex());
}

}  // namespace
}  // namespace test
