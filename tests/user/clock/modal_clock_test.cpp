// The thread-level paths of a message on the virtual clock: a send to a thread that stands in
// a message box's modal loop is served at once, and the box stands exactly as long as its
// scripted answer says, on the one clock.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <windows.h>

#include <atomic>

#include "handle_closer.h"

namespace {

constexpr DWORD kLimitMs = 30000;
constexpr DWORD kBoxStandsMs = 60000;  // a minute of the virtual clock passes at once
constexpr UINT kAsk = WM_USER + 1, kShowBox = WM_USER + 2;

std::atomic<ULONGLONG> gBoxShownAt{0}, gBoxAnsweredAt{0}, gServedAt{0};
std::atomic<int> gBoxAnswer{0};

LRESULT ClockProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case kAsk: gServedAt = NtClockNowMs(); return static_cast<LRESULT>(WParam + 1);
    case kShowBox:
      gBoxShownAt = NtClockNowMs();
      gBoxAnswer = MessageBoxA(nullptr, "Waiting for the disc.", "Clocked box", MB_OKCANCEL);
      gBoxAnsweredAt = NtClockNowMs();
      PostQuitMessage(0);
      return 0;
    default: return DefWindowProcA(Window, Message, WParam, LParam);
  }
}

DWORD RunBoxThread(LPVOID Out) {
  WNDCLASSA c = {};
  c.lpfnWndProc = ClockProcedure;
  c.lpszClassName = "ZevClocked";
  RegisterClassA(&c);
  HWND window = CreateWindowExA(0, "ZevClocked", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  *static_cast<std::atomic<HWND>*>(Out) = window;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  DestroyWindow(window);
  return 0;
}

class ModalClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NtClockUseVirtual(TRUE);
    GuiResponderReset(TRUE);
  }
  // The clock stays virtual: this process has no test on real time.
  void TearDown() override { GuiResponderReset(FALSE); }
};

TEST_F(ModalClockTest, ASendIsServedByTheModalLoopAndTheBoxStandsItsScriptedTime) {
  gBoxShownAt = gBoxAnsweredAt = gServedAt = 0;
  ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "caption=Clocked box", "cancel", kBoxStandsMs));
  std::atomic<HWND> window{nullptr};
  HANDLE thread = CreateThread(nullptr, 0, RunBoxThread, &window, 0, nullptr);
  test::Closer closer{thread};
  for (DWORD waited = 0; !window && waited < kLimitMs; waited += 5) Sleep(5);
  ASSERT_NE(nullptr, window.load());
  ASSERT_TRUE(PostMessageA(window, kShowBox, 0, 0));
  // The box's thread is in its modal loop once the box stands.
  HWND box = nullptr;
  for (DWORD waited = 0; !(box = FindWindowA("#32770", "Clocked box")) && waited < kLimitMs; waited += 5) Sleep(5);
  ASSERT_NE(nullptr, box);
  EXPECT_EQ(42, SendMessageA(window, kAsk, 41, 0));
  EXPECT_NE(0u, gServedAt.load());
  EXPECT_LT(gServedAt - gBoxShownAt, ULONGLONG(kBoxStandsMs)) << "served while the box stood";
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kBoxStandsMs + kLimitMs));
  EXPECT_EQ(IDCANCEL, gBoxAnswer.load());
  EXPECT_GE(gBoxAnsweredAt - gBoxShownAt, ULONGLONG(kBoxStandsMs));
  EXPECT_EQ(0u, GuiResponderUnanswered());
}

}  // namespace
