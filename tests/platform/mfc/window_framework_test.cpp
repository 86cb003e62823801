// Framework windows over the window core: a window's messages reach its object's message map,
// a class's entries come before its base's, what no map handles goes to the window's own
// procedure, and the object and its window part again cleanly.
#include <gtest/gtest.h>
#include <mfc/mfc.h>

#include <string>
#include <vector>

namespace {

// Runs real windows and compares two traces of each message: the text a handler appends to a Calls
// log, and the value that comes back to the sender. Sent messages are handled before the call
// returns, so the tests read both at once on the same thread. The routing test uses a window the
// framework makes itself, and the subclass test lays an object over a window whose class has its
// own procedure. The program test runs an application object on a second thread and reads its log
// after that thread has ended.
constexpr UINT kPing = WM_APP + 1, kUnhandled = WM_APP + 2;
constexpr UINT kSave = 1500, kFirstDrive = 4001, kLastDrive = 4020;
constexpr DWORD kLimitMs = 10000;

class BaseWindow : public CWnd {
 public:
  std::vector<std::string> Calls;

 protected:
  // Not virtual: the derived class declares a method of the same name, and the message map decides
  // which one runs. The result 10, against 20 and up in the derived class, tells the sender which
  // it was.
  LRESULT OnPing(WPARAM, LPARAM) {
    Calls.push_back("base ping");
    return 10;
  }
  void OnSave() { Calls.push_back("base save"); }
  // Closing is refused: the window stays.
  void OnClose() { Calls.push_back("base close"); }
  void PostNcDestroy() override { Calls.push_back("post nc destroy"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWindow, CWnd)
  ON_MESSAGE(kPing, OnPing)
  ON_COMMAND(kSave, OnSave)
  ON_WM_CLOSE()
END_MESSAGE_MAP()

class DriveWindow : public BaseWindow {
 protected:
  // The window's title arrives through the creation data, so "Drives" is logged as "create
  // Drives". The base's answer must be passed on, since -1 from WM_CREATE makes the creation fail.
  int OnCreate(LPCREATESTRUCT Create) {
    Calls.push_back(std::string("create ") + Create->lpszName);
    return CWnd::OnCreate(Create);
  }
  // Adding WParam shows that the argument arrived as well: 3 gives 23.
  LRESULT OnPing(WPARAM WParam, LPARAM) {
    Calls.push_back("drive ping");
    return 20 + static_cast<LRESULT>(WParam);
  }
  void OnDrive(UINT Id) { Calls.push_back("drive " + std::to_string(Id)); }
  void OnSessionChange(UINT State, UINT Session) {
    Calls.push_back("session " + std::to_string(State) + " " + std::to_string(Session));
  }
  DECLARE_MESSAGE_MAP()
};

// The second name is the map searched next, which is how kSave, absent here, reaches BaseWindow.
// The command range includes both its ends, 4001 and 4020.
BEGIN_MESSAGE_MAP(DriveWindow, BaseWindow)
  ON_WM_CREATE()
  ON_MESSAGE(kPing, OnPing)
  ON_COMMAND_RANGE(kFirstDrive, kLastDrive, OnDrive)
  ON_WM_WTSSESSION_CHANGE()
END_MESSAGE_MAP()

WPARAM Command(UINT Id) { return Id; }

// An empty log gives an empty string, which is what a table row expects when no handler should
// run.
std::string Last(const std::vector<std::string>& Calls) { return Calls.empty() ? "" : Calls.back(); }

TEST(FrameworkWindow, MessagesReachTheMostDerivedEntryThenTheBaseThenTheDefault) {
  DriveWindow window;
  ASSERT_TRUE(window.CreateEx(0, nullptr, "Drives", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"create Drives"}), window.Calls) << "the object sees its window's creation";
  EXPECT_EQ(&window, CWnd::FromHandlePermanent(window.m_hWnd));

  struct Case {
    const char* What;
    UINT Message;
    WPARAM WParam;
    LRESULT Result;
    const char* Handler;  // empty: no handler of the maps
  };
  // WM_COMMAND carries the id in the low word of WParam and the notification code in the high
  // word. With 1u << 16 added, the id is still 1500 but the code is 1, so ON_COMMAND, which takes
  // code 0, does not match.
  const Case cases[] = {
      {"the derived class's entry hides the base's", kPing, 3, 23, "drive ping"},
      {"a command only the base handles", WM_COMMAND, Command(kSave), 0, "base save"},
      {"a command range hands over the id", WM_COMMAND, Command(kFirstDrive + 2), 0, "drive 4003"},
      {"the range's last id", WM_COMMAND, Command(kLastDrive), 0, "drive 4020"},
      {"past the range", WM_COMMAND, Command(kLastDrive + 1), 0, ""},
      {"a command with a notification code of its own", WM_COMMAND, Command(kSave) | (1u << 16), 0, ""},
      {"a message no map names", kUnhandled, 0, 0, ""},
      {"the base's WM_CLOSE keeps the window", WM_CLOSE, 0, 0, "base close"},
      {"a session change", WM_WTSSESSION_CHANGE, 7, 0, "session 7 1"},
  };
  for (const Case& c : cases) {
    // Without this, a row expecting no handler would see the text left by the row before.
    window.Calls.clear();
    // The session is passed as 1 so that it can be told from the state, 7. For the other messages
    // LParam is 0, which for a command means that no control sent it.
    const LRESULT result = window.SendMessage(c.Message, c.WParam, c.Message == WM_WTSSESSION_CHANGE ? 1 : 0);
    EXPECT_EQ(c.Result, result) << c.What;
    EXPECT_EQ(c.Handler, Last(window.Calls)) << c.What;
  }
  EXPECT_TRUE(IsWindow(window.m_hWnd)) << "no handler let the window go";

  // Copied first because m_hWnd is null once the window is destroyed, and the lookup below needs
  // the old value.
  HWND handle = window.m_hWnd;
  window.Calls.clear();
  ASSERT_TRUE(window.DestroyWindow());
  // The whole log is compared: DestroyWindow sends no WM_CLOSE, so the handler that refuses
  // closing has no say here.
  EXPECT_EQ((std::vector<std::string>{"post nc destroy"}), window.Calls);
  EXPECT_EQ(nullptr, window.m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(handle));
}

// A window of a class of its own keeps its procedure for what the object's map leaves.
int gRawCalls = 0;
// Returns the running count, so the result shows both that the message got here and how often: 1
// through the first object, 2 through the second.
LRESULT RawProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == kUnhandled) return ++gRawCalls;
  return DefWindowProcA(Window, Message, WParam, LParam);
}

class FrameworkWindowSubclass : public ::testing::Test {
 protected:
  void SetUp() override {
    gRawCalls = 0;
    WNDCLASSA c = {};
    c.lpfnWndProc = RawProcedure;
    c.lpszClassName = "ZevRawClass";
    ASSERT_NE(0, RegisterClassA(&c));
  }
  // A class cannot be unregistered while a window of it exists, so the test has to destroy its
  // windows before it ends.
  void TearDown() override { UnregisterClassA("ZevRawClass", nullptr); }
};

TEST_F(FrameworkWindowSubclass, ASubclassedWindowsOwnProcedureServesWhatTheMapLeaves) {
  HWND raw = CreateWindowExA(0, "ZevRawClass", "Raw", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, raw);
  // Before anyone attaches, the window has a passing object only.
  CWnd* passing = CWnd::FromHandle(raw);
  ASSERT_NE(nullptr, passing);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(raw));
  // The pointer in passing must not be used after this call, which deletes the temporary objects.
  AfxDeleteTempWindows();
  EXPECT_TRUE(IsWindow(raw)) << "dropping the passing object leaves the window";

  {
    BaseWindow object;
    ASSERT_TRUE(object.SubclassWindow(raw));
    EXPECT_FALSE(BaseWindow().SubclassWindow(raw)) << "a window has one object";
    EXPECT_EQ(10, SendMessageA(raw, kPing, 0, 0));
    EXPECT_EQ(1, SendMessageA(raw, kUnhandled, 0, 0)) << "the map leaves it to the window's procedure";
    // Must come before the object's scope ends; an object still attached would take the window
    // with it, as owner does below.
    EXPECT_EQ(raw, object.UnsubclassWindow());
    // RawProcedure hands kPing to DefWindowProcA, which answers 0 instead of the map's 10.
    EXPECT_EQ(0, SendMessageA(raw, kPing, 0, 0)) << "the window has its own procedure back";
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(raw));
  }
  EXPECT_TRUE(IsWindow(raw)) << "a detached object leaves its window";
  DestroyWindow(raw);

  // An attached object takes its window with it.
  {
    BaseWindow owner;
    ASSERT_TRUE(owner.CreateEx(0, "ZevRawClass", "Owned", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(&owner, CWnd::FromHandlePermanent(owner.m_hWnd)) << "another class's window is subclassed";
    EXPECT_EQ(2, owner.SendMessage(kUnhandled));
    // Kept outside the scope so that the handle can still be checked after owner is gone.
    raw = owner.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(raw));
}

// The program form: InitInstance makes the main window, Run serves it until it ends, and
// ExitInstance's answer is the program's.
class TimerWindow : public CWnd {
 protected:
  // The timer is stopped while the window still exists, since KillTimer works through its handle.
  // Destroying the main window is what ends the program's message loop.
  void OnTimer(UINT_PTR Id) {
    KillTimer(Id);
    DestroyWindow();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TimerWindow, CWnd)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class TimerApp : public CWinApp {
 public:
  explicit TimerApp(BOOL Start) : CWinApp("Timer"), Start_(Start) {}
  // The window is made even when the answer is FALSE, so that the test also covers a start that is
  // refused with a main window already there.
  BOOL InitInstance() override {
    Calls.push_back("init");
    Window.CreateEx(0, nullptr, "Main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr);
    m_pMainWnd = &Window;
    Window.SetTimer(1, 10);
    return Start_;
  }
  int ExitInstance() override {
    Calls.push_back(std::string("exit, main window ") + (m_pMainWnd ? "kept" : "gone"));
    // The base returns the exit code of WM_QUIT, here 0, so the program's code is 0 + 40 = 40. The
    // offset shows that this override's answer is the one handed back.
    return CWinApp::ExitInstance() + 40;
  }
  std::vector<std::string> Calls;
  TimerWindow Window;

 private:
  BOOL Start_;
};

struct AppRun {
  TimerApp* App;
  // Starts at -1 so that a code that was not written cannot pass for the expected 40.
  int Code = -1;
};

DWORD RunApp(LPVOID Parameter) {
  auto* run = static_cast<AppRun*>(Parameter);
  // AfxWinMain is not given the application: constructing the CWinApp object registered it, so app
  // must exist before the thread starts.
  run->Code = AfxWinMain(nullptr, nullptr, const_cast<LPSTR>(""), SW_SHOWNORMAL);
  return 0;
}

TEST(FrameworkProgram, RunServesTheMainWindowUntilItEnds) {
  for (const BOOL start : {TRUE, FALSE}) {
    TimerApp app(start);
    AppRun run{&app};
    // The program's thread is a thread of its own, so that its queue starts empty.
    HANDLE thread = CreateThread(nullptr, 0, RunApp, &run, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs)) << "the program never ended";
    CloseHandle(thread);
    EXPECT_EQ(40, run.Code) << "WM_QUIT's 0 through ExitInstance";
    EXPECT_EQ((std::vector<std::string>{"init", "exit, main window gone"}), app.Calls) << start;
    EXPECT_EQ(nullptr, app.Window.m_hWnd);
  }
  // Each app was destroyed at the end of its round, and its registration has to go with it.
  EXPECT_EQ(nullptr, AfxGetApp());
}

}  // namespace
