// Hidden windows and their messages as a program sees them: posts from other threads, sends
// between threads that wait in sends of their own, thread messages, quitting and timers.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "handle_closer.h"
#include "started_program.h"

namespace {

using test::Closer;

constexpr DWORD kLimitMs = 30000;
constexpr UINT kGuardTimerMs = 30000;  // a GetMessageA that nothing else ends, ends with it

struct Seen {
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
};
std::vector<Seen> gSeen;  // what the recording windows' procedure was given, read once its thread is done

// Runs on the thread that owns the window. Messages below WM_USER, such as those of creation, are
// not recorded, so a test finds only what was sent or posted on purpose. The 99 tells an answer of
// this procedure from the 0 of a failed send.
LRESULT RecordingProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message >= WM_USER) gSeen.push_back({Message, WParam, LParam});
  return Message == WM_USER + 9 ? 99 : DefWindowProcA(Window, Message, WParam, LParam);
}

// A class registered for the test suite, and the window of the test's own.
class WindowsTest : public ::testing::Test {
 protected:
  // The class is registered once and stays, so the helper threads below can make windows of it
  // too.
  static void SetUpTestSuite() {
    WNDCLASSA c = {};
    c.lpfnWndProc = RecordingProcedure;
    c.lpszClassName = "ZevRecording";
    RegisterClassA(&c);
  }
  void SetUp() override {
    gSeen.clear();
    Window = CreateWindowExA(0, "ZevRecording", "Recorder", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // A failure here keeps the test's body from running; TearDown still runs and passes over the
    // null window.
    ASSERT_NE(nullptr, Window) << GetLastError();
  }
  void TearDown() override {
    if (IsWindow(Window)) DestroyWindow(Window);
    // Nothing of one test stays in the thread's queue for the next.
    MSG m;
    // A WM_QUIT left behind would end the next test's first GetMessageA at once.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Window = nullptr;
};

struct PostJob {
  HWND Window;
  DWORD Thread;
};

DWORD PostFromAnotherThread(LPVOID Parameter) {
  auto* job = static_cast<PostJob*>(Parameter);
  // The window's message goes first, and the test reads the two in this order.
  PostMessageA(job->Window, WM_USER + 1, 7, 8);
  PostThreadMessageA(job->Thread, WM_USER + 2, 0, 0);
  return 0;
}

TEST_F(WindowsTest, APostFromAnotherThreadReachesTheHiddenWindow) {
  // Class and title are both found whatever their case.
  EXPECT_EQ(Window, FindWindowA("zevrecording", "RECORDER"));
  EXPECT_EQ(nullptr, FindWindowA("ZevRecording", "Other"));
  DWORD process = 0;
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(Window, &process));
  EXPECT_EQ(GetCurrentProcessId(), process);

  // A timer without a window puts its WM_TIMER into the thread's queue. If a message fails to
  // come, GetMessageA returns this one and the checks fail instead of the test hanging.
  const UINT_PTR guard = SetTimer(nullptr, 0, kGuardTimerMs, nullptr);
  PostJob job{Window, GetCurrentThreadId()};
  HANDLE thread = CreateThread(nullptr, 0, PostFromAnotherThread, &job, 0, nullptr);
  Closer closer{thread};
  // Once the thread has ended, both messages are in the queue and the job on this stack is no
  // longer used.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(Window, m.hwnd);
  EXPECT_EQ(UINT(WM_USER + 1), m.message);
  // GetMessageA only takes the message from the queue; this call runs the procedure that fills
  // gSeen.
  DispatchMessageA(&m);
  ASSERT_EQ(1u, gSeen.size());
  EXPECT_EQ(7u, gSeen[0].WParam);
  EXPECT_EQ(8, gSeen[0].LParam);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(nullptr, m.hwnd) << "a thread message";
  EXPECT_EQ(UINT(WM_USER + 2), m.message);

  // A filter leaves other messages waiting; the quit comes after what was posted before it.
  PostMessageA(Window, WM_USER + 3, 0, 0);
  PostMessageA(Window, WM_USER + 4, 0, 0);
  PostQuitMessage(5);
  // The filter takes the later of the two posts. The peek after it leaves WM_USER + 3 in place, so
  // the first GetMessageA returns that and the second meets the quit, for which it returns 0.
  EXPECT_TRUE(PeekMessageA(&m, Window, WM_USER + 4, WM_USER + 4, PM_REMOVE));
  EXPECT_EQ(UINT(WM_USER + 4), m.message);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(UINT(WM_USER + 3), m.message);
  EXPECT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(UINT(WM_QUIT), m.message);
  EXPECT_EQ(5u, m.wParam);
  KillTimer(nullptr, guard);

  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_THREAD_ID), GetLastError());
  ASSERT_TRUE(DestroyWindow(Window));
  EXPECT_FALSE(PostMessageA(Window, WM_USER, 0, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

// Two threads with a window each: the sender's thread sends to the relay's window, whose
// procedure sends back to the sender's window while the sender's thread waits in its send.
struct Relay {
  // Atomic, as one thread stores the handles and another reads them.
  std::atomic<HWND> Back{nullptr}, Own{nullptr};
  // Stored after Own, so a value other than 0 also says that the relay's window has been made.
  std::atomic<DWORD> Thread{0};
  // Plain fields: the sender's thread writes them, and the test reads them after that thread has
  // ended.
  LRESULT Answer = 0, OwnThreadAnswer = 0;
};
// Set before the threads start, as neither they nor the window procedure are handed the relay.
Relay* gRelay = nullptr;

// The 1 added shows that the answer passed through here: 99 from the sender's window becomes 100.
// The inner send returns only if the sender's thread handles it while waiting in its own send.
LRESULT RelayProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_USER + 5) return SendMessageA(gRelay->Back, WM_USER + 9, 0, 0) + 1;
  return DefWindowProcA(Window, Message, WParam, LParam);
}

DWORD RunRelay(LPVOID) {
  WNDCLASSA c = {};
  c.lpfnWndProc = RelayProcedure;
  c.lpszClassName = "ZevRelay";
  RegisterClassA(&c);
  gRelay->Own = CreateWindowExA(0, "ZevRelay", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const UINT_PTR guard = SetTimer(nullptr, 0, kGuardTimerMs, nullptr);
  gRelay->Thread = GetCurrentThreadId();
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) && m.message != WM_TIMER) DispatchMessageA(&m);
  KillTimer(nullptr, guard);
  // The window goes first, as a class cannot be unregistered while a window of it exists.
  DestroyWindow(gRelay->Own);
  UnregisterClassA("ZevRelay", nullptr);
  // m still holds the message that ended the loop: WM_QUIT from the test, or the guard's WM_TIMER.
  return m.message == WM_QUIT ? 0 : 1;
}

DWORD SendThroughRelay(LPVOID) {
  HWND back = CreateWindowExA(0, "ZevRecording", "Back", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Stored before the send, as the relay's procedure reads it while handling that send.
  gRelay->Back = back;
  gRelay->Answer = SendMessageA(gRelay->Own, WM_USER + 5, 0, 0);
  // On its own thread a send is a call.
  gRelay->OwnThreadAnswer = SendMessageA(back, WM_USER + 9, 0, 0);
  DestroyWindow(back);
  return 0;
}

TEST_F(WindowsTest, SendsBetweenThreadsAreHandledWhileTheSenderWaits) {
  Relay relay;
  gRelay = &relay;
  HANDLE relayThread = CreateThread(nullptr, 0, RunRelay, nullptr, 0, nullptr);
  Closer relayCloser{relayThread};
  // Bounded: the relay's thread gives up on its own after the guard time.
  for (DWORD waited = 0; !relay.Thread && waited < kLimitMs; waited += 5) Sleep(5);
  ASSERT_NE(0u, relay.Thread.load());
  HANDLE sender = CreateThread(nullptr, 0, SendThroughRelay, nullptr, 0, nullptr);
  Closer senderCloser{sender};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sender, kLimitMs)) << "the two sends held each other up";
  EXPECT_EQ(100, relay.Answer);
  EXPECT_EQ(99, relay.OwnThreadAnswer);
  // One from the relay and one from the thread's own send. WM_USER + 5 went to the relay's class,
  // which records nothing.
  ASSERT_EQ(2u, gSeen.size());
  EXPECT_EQ(UINT(WM_USER + 9), gSeen[0].Message);
  ASSERT_TRUE(PostThreadMessageA(relay.Thread, WM_QUIT, 0, 0));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(relayThread, kLimitMs));
  // Starts as 1, so the check also fails if the exit code cannot be read.
  DWORD code = 1;
  GetExitCodeThread(relayThread, &code);
  EXPECT_EQ(0u, code) << "the relay ended on its quit, not its guard";
}

// Ends without destroying the window, which is what the test is about.
DWORD MakeWindowAndEnd(LPVOID Out) {
  *static_cast<HWND*>(Out) = CreateWindowExA(0, "ZevRecording", "Ended", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return 0;
}

TEST_F(WindowsTest, AThreadsWindowsGoWithIt) {
  HWND window = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, MakeWindowAndEnd, &window, 0, nullptr);
  Closer closer{thread};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  // Without this, a window that was never made would pass the next check.
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(0, SendMessageA(window, WM_USER + 9, 0, 0)) << "a send to it fails, never waits";
  EXPECT_EQ(DWORD(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

std::atomic<int> gTimerCalls{0};
// Called by DispatchMessageA, on the thread that dispatches the timer's message.
VOID CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++gTimerCalls; }

TEST_F(WindowsTest, TimersComeAsMessagesUntilKilled) {
  gTimerCalls = 0;
  const UINT_PTR guard = SetTimer(nullptr, 0, kGuardTimerMs, nullptr);
  ASSERT_EQ(UINT_PTR(3), SetTimer(Window, 3, 10, nullptr));
  // Without a window the timer gets an id of the system's choice, which has to be kept to kill it.
  const UINT_PTR counted = SetTimer(nullptr, 0, 10, CountTimer);
  ASSERT_NE(0u, counted);
  int windowTimers = 0;
  MSG m;
  // Two of each show that the timers repeat. The window's timer is counted by its message, the
  // other only once DispatchMessageA has called CountTimer.
  while ((windowTimers < 2 || gTimerCalls < 2) && GetMessageA(&m, nullptr, 0, 0)) {
    ASSERT_EQ(UINT(WM_TIMER), m.message);
    ASSERT_FALSE(m.hwnd == nullptr && m.wParam == guard) << "timers did not come";
    if (m.hwnd == Window && m.wParam == 3) ++windowTimers;
    DispatchMessageA(&m);
  }
  EXPECT_TRUE(KillTimer(Window, 3));
  EXPECT_FALSE(KillTimer(Window, 3));
  EXPECT_TRUE(KillTimer(nullptr, counted));
  // Three periods of 10 ms, enough for a timer that still runs to show itself.
  Sleep(30);
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) EXPECT_NE(Window, m.hwnd) << "a killed timer came";
  KillTimer(nullptr, guard);
}

TEST(OtherProgramsWindows, CopyDataReachesAnotherProgramWithItsSendersIdentity) {
  // Made before the program starts, which is given its name to report that it is ready.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\ReceiverReady");
  Closer readyCloser{ready};
  test::Started receiver;
  ASSERT_TRUE(test::Start("test_program copydata-receiver Receiver Local\\ReceiverReady", &receiver));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, kLimitMs));
  HWND window = FindWindowA("zevreceiver", "RECEIVER");
  ASSERT_NE(nullptr, window);
  EXPECT_FALSE(IsWindow(window)) << "not this program's";

  char hello[] = "hello";
  COPYDATASTRUCT block = {0xF00D, sizeof hello, hello};
  // Neither wParam nor the block holds the process id, so the answer shows that the receiver
  // learned the sender by other means.
  EXPECT_EQ(LRESULT(GetCurrentProcessId()), SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)));
  block.dwData = 1;
  EXPECT_EQ(0, SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)));
  // A message whose lParam is an address never goes to another program.
  SetLastError(0);
  EXPECT_EQ(0, SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("title")));
  EXPECT_EQ(DWORD(ERROR_NOT_SUPPORTED), GetLastError());

  // Once the program has gone, so has its window.
  ASSERT_TRUE(TerminateProcess(receiver.Info.hProcess, 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.Info.hProcess, kLimitMs));
  // The window may outlast the process for a moment, so its going is waited for separately.
  for (DWORD waited = 0; FindWindowA("ZevReceiver", nullptr) && waited < kLimitMs; waited += 10) Sleep(10);
  EXPECT_EQ(nullptr, FindWindowA("ZevReceiver", nullptr));
  // The value that was answered before, so a 0 now comes from the missing window and not from the
  // block.
  block.dwData = 0xF00D;
  EXPECT_EQ(0, SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)));
  EXPECT_EQ(DWORD(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

}  // namespace
