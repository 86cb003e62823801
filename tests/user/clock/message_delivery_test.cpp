// How a message reaches its window by each path a program takes, on the virtual clock: posted
// and sent on the window's own thread, to another thread (also while that thread stands in a
// modal loop), to another program's window (which may send back to this program's threads
// while it is asked), and the host's and programs' broadcasts, whose queries a program may
// deny. The other programs run on real time: waits for them are bounded in real time.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "handle_closer.h"
#include "machine_environment.h"
#include "window_peer.h"

namespace {

using test::Closer;
using test::kPeerAnswer;
using test::kPeerAsk;
using test::kPeerLimitMs;
using test::kPeerSaw;

constexpr UINT kAsk = kPeerAsk;         // answers wParam * 10 + lParam, as the peer does
constexpr UINT kShowBox = WM_USER + 7;  // the worker shows a message box
constexpr UINT kRelay = WM_USER + 10;   // asks the peer kAsk with the same numbers, answers + 100
constexpr UINT kStallPeer = WM_USER + 11;  // sends the peer a stall of wParam ms; sets gStallEnded
constexpr DWORD kStallMs = 3000;
constexpr DWORD kTimeoutMs = 500;

// What the windows of the test were given, with the thread that handled it.
struct Note {
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  DWORD Thread;
};
std::mutex gNotesLock;
std::vector<Note> gNotes;
std::atomic<bool> gStallEnded{false};
// The test's thread, woken by each note: while another program holds the clock still, no timer
// of its wait would.
std::atomic<DWORD> gTestThread{0};

void Take(UINT Message, WPARAM WParam, LPARAM LParam) {
  {
    std::lock_guard<std::mutex> g(gNotesLock);
    gNotes.push_back({Message, WParam, LParam, GetCurrentThreadId()});
  }
  PostThreadMessageA(gTestThread, WM_NULL, 0, 0);
}

size_t TimesNoted(UINT Message, WPARAM WParam, LPARAM LParam, DWORD Thread = 0) {
  std::lock_guard<std::mutex> g(gNotesLock);
  size_t times = 0;
  for (const Note& n : gNotes)
    if (n.Message == Message && n.WParam == WParam && n.LParam == LParam && (!Thread || n.Thread == Thread)) ++times;
  return times;
}

bool Noted(UINT Message, WPARAM WParam, LPARAM LParam, DWORD Thread = 0) {
  return TimesNoted(Message, WParam, LParam, Thread) != 0;
}

LRESULT TestProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case kAsk: Take(Message, WParam, LParam); return static_cast<LRESULT>(WParam * 10 + LParam);
    case kPeerAnswer:
    case kPeerSaw: Take(Message, WParam, LParam); return 0;
    case kShowBox: Take(Message, 0, MessageBoxA(nullptr, "Writing.", "Worker box", MB_OK)); return 0;
    case kRelay: return SendMessageA(FindWindowA("ZevPeer", nullptr), kPeerAsk, WParam, LParam) + 100;
    case kStallPeer:
      gStallEnded = false;
      SendMessageA(FindWindowA("ZevPeer", nullptr), test::kPeerStall, WParam, LParam);
      gStallEnded = true;
      return 0;
    default: return DefWindowProcA(Window, Message, WParam, LParam);
  }
}

// A thread with a window of its own that handles its messages until told to quit.
struct PumpingThread {
  const char* Class;
  std::atomic<HWND> Window{nullptr};
  std::atomic<DWORD> Id{0};
  HANDLE Thread = nullptr;

  static DWORD Run(LPVOID Parameter) {
    auto* self = static_cast<PumpingThread*>(Parameter);
    self->Window = CreateWindowExA(0, self->Class, self->Class, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
    self->Id = GetCurrentThreadId();
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
    DestroyWindow(self->Window);
    return 0;
  }
  bool Start() {
    Thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    return test::WaitInRealTime([&] { return Window != nullptr; });
  }
  void Stop() {
    if (!Thread) return;
    PostThreadMessageA(Id, WM_QUIT, 0, 0);
    test::WaitInRealTime([&] { return WaitForSingleObject(Thread, 0) == WAIT_OBJECT_0; });
    CloseHandle(Thread);
    Thread = nullptr;
    Window = nullptr;
  }
};

// Handles this thread's messages until Done says so, or the limit of real time.
bool PumpUntil(const std::function<bool()>& Done) {
  const UINT_PTR tick = SetTimer(nullptr, 0, 1, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerLimitMs);
  MSG m;
  while (!Done() && std::chrono::steady_clock::now() < end) {
    GetMessageA(&m, nullptr, 0, 0);
    DispatchMessageA(&m);
  }
  KillTimer(nullptr, tick);
  return Done();
}

class MessageDeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"ZevLocal", "ZevWorker", "ZevWatcher"}) {
      WNDCLASSA c = {};
      c.lpfnWndProc = TestProcedure;
      c.lpszClassName = name;
      RegisterClassA(&c);
    }
  }
  void SetUp() override {
    NtClockUseVirtual(TRUE);
    gTestThread = GetCurrentThreadId();
    {
      std::lock_guard<std::mutex> g(gNotesLock);
      gNotes.clear();
    }
    GuiResponderReset(FALSE);
    Local = CreateWindowExA(0, "ZevLocal", "Local", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(nullptr, Local);
    ASSERT_TRUE(Worker.Start());
    ASSERT_TRUE(Watcher.Start());
    ASSERT_TRUE(Peer.Start());
  }
  void TearDown() override {
    Peer.Stop();
    Worker.Stop();
    Watcher.Stop();
    DestroyWindow(Local);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    GuiResponderReset(FALSE);
  }
  // Runs an operator command of the machine host while this thread goes on with its messages,
  // as a program's window thread does; answers its exit code.
  DWORD OperatorCommand(const std::string& Command) {
    std::string line = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine() + " " + Command;
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(MACHINE_HOST_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
      return ~0u;
    Closer process{info.hProcess}, thread{info.hThread};
    DWORD code = ~0u;
    if (PumpUntil([&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }))
      GetExitCodeProcess(info.hProcess, &code);
    return code;
  }

  HWND Local = nullptr;
  PumpingThread Worker{"ZevWorker"}, Watcher{"ZevWatcher"};
  test::WindowPeer Peer;
};

TEST_F(MessageDeliveryTest, EachPathReachesItsWindowOnTheRightThread) {
  const DWORD self = GetCurrentThreadId();
  const LPARAM peerProcess = static_cast<LPARAM>(Peer.Program.Info.dwProcessId);
  struct Case {
    const char* Path;
    std::function<::testing::AssertionResult()> Run;
  };
  auto expect = [](bool Ok, const std::string& What) {
    return Ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << What;
  };
  // A send that cannot hang the test when the path deadlocks.
  auto send = [](HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(Window, Message, WParam, LParam, SMTO_NORMAL, kPeerLimitMs, &result)
               ? static_cast<LRESULT>(result)
               : LRESULT(-1);
  };
  const Case cases[] = {
      {"post to a window of this thread",
       [&] {
         PostMessageA(Local, kAsk, 1, 2);
         MSG m;
         if (!PeekMessageA(&m, Local, kAsk, kAsk, PM_REMOVE)) return expect(false, "not queued");
         DispatchMessageA(&m);
         return expect(Noted(kAsk, 1, 2, self), "not handled here");
       }},
      {"send to a window of this thread", [&] { return expect(SendMessageA(Local, kAsk, 4, 2) == 42, "answer"); }},
      {"send to another thread's window",
       [&] {
         return expect(SendMessageA(Worker.Window, kAsk, 5, 1) == 51 && Noted(kAsk, 5, 1, Worker.Id),
                       "answered on the worker's thread");
       }},
      {"post to another thread's window",
       [&] {
         PostMessageA(Worker.Window, kAsk, 6, 1);
         return expect(PumpUntil([&] { return Noted(kAsk, 6, 1, Worker.Id); }), "never handled");
       }},
      {"send to a thread standing in a modal loop",
       [&] {
         GuiResponderQueueAnswer("messagebox", "caption=Worker box", "ok", 1000);
         PostMessageA(Worker.Window, kShowBox, 0, 0);
         HWND box = nullptr;
         PumpUntil([&] { return (box = FindWindowA("#32770", "Worker box")) != nullptr; });
         if (!box) return expect(false, "the box never stood");
         const LRESULT answer = SendMessageA(Worker.Window, kAsk, 7, 1);
         const bool boxStood = IsWindow(box);
         return expect(answer == 71 && boxStood && Noted(kAsk, 7, 1, Worker.Id) &&
                           PumpUntil([&] { return Noted(kShowBox, 0, IDOK); }),
                       "served by the box's loop, and the box answered after");
       }},
      {"send to another program's window",
       [&] {
         SetLastError(0);
         const LRESULT r = SendMessageA(Peer.Window, kAsk, 8, 1);
         return expect(r == 81, "the peer's answer " + std::to_string(r) + ", error " + std::to_string(GetLastError()));
       }},
      {"post to another program's window",
       [&] {
         PostMessageA(Peer.Window, test::kPeerPost, reinterpret_cast<WPARAM>(Watcher.Window.load()), 0);
         return expect(PumpUntil([&] { return Noted(kPeerAnswer, 0, peerProcess, Watcher.Id); }),
                       "the peer's post back never came");
       }},
      {"another program sends back to the waiting thread",
       [&] {
         const LRESULT r = send(Peer.Window, test::kPeerCallBack, reinterpret_cast<WPARAM>(Local), 0);
         return expect(r == 1034 && Noted(kAsk, 3, 4, self), "answer " + std::to_string(r));
       }},
      {"another program sends on to a second thread, which sends it back",
       [&] {
         const LRESULT r =
             send(Peer.Window, test::kPeerCallBack, reinterpret_cast<WPARAM>(Worker.Window.load()), kRelay);
         return expect(r == 1134, "answer " + std::to_string(r));
       }},
      {"an address to another program is refused",
       [&] {
         SetLastError(0);
         const LRESULT r = SendMessageA(Peer.Window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("text"));
         return expect(r == 0 && GetLastError() == ERROR_NOT_SUPPORTED, "not refused");
       }},
      {"the host's query-remove broadcast, denied",
       [&] {
         if (SendMessageA(Peer.Window, kAsk, 1, 1) != 11) return expect(false, "no peer to deny it");
         const DWORD code = OperatorCommand("eject E:");
         const bool told = PumpUntil([&] {
           return Noted(kPeerSaw, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE) &&
                  Noted(kPeerSaw, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED);
         });
         return expect(code == 1 && told, "eject exit " + std::to_string(code) + ", told the failure: " +
                                              std::to_string(told));
       }},
      // The peer stalls from here on: it handles what comes next once the stall is over.
      {"a posted broadcast does not wait for another program",
       [&] {
         PostMessageA(Worker.Window, kStallPeer, kStallMs, reinterpret_cast<LPARAM>(Watcher.Window.load()));
         if (!PumpUntil([&] { return Noted(kPeerAnswer, 9, peerProcess); })) return expect(false, "no stall");
         const long r = BroadcastSystemMessageA(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, nullptr, test::kPeerPost,
                                                reinterpret_cast<WPARAM>(Watcher.Window.load()), 0);
         const bool beforeTheStallEnded = !gStallEnded;
         const bool taken = PumpUntil([&] { return Noted(kPeerAnswer, 0, peerProcess, Watcher.Id); });
         return expect(r > 0 && beforeTheStallEnded && taken,
                       "posted while the peer stalled (" + std::to_string(r) + ", " +
                           std::to_string(beforeTheStallEnded) + "), taken after: " + std::to_string(taken));
       }},
      {"a send with a time-out to a program that does not answer",
       [&] {
         const ULONGLONG before = NtClockNowMs();
         DWORD_PTR result = 7;
         SetLastError(0);
         const LRESULT r = SendMessageTimeoutA(Peer.Window, test::kPeerStall, kStallMs, 0, SMTO_NORMAL, kTimeoutMs,
                                               &result);
         const ULONGLONG waited = NtClockNowMs() - before;
         return expect(r == 0 && GetLastError() == ERROR_TIMEOUT && waited >= kTimeoutMs,
                       "answer " + std::to_string(r) + ", error " + std::to_string(GetLastError()) + ", waited " +
                           std::to_string(waited) + " ms of the clock");
       }},
  };
  for (const Case& k : cases) EXPECT_TRUE(k.Run()) << k.Path;
}

TEST_F(MessageDeliveryTest, AnotherProgramsWindowIsKnownByItsThreadAndProcess) {
  DWORD process = 0;
  EXPECT_NE(0u, GetWindowThreadProcessId(Peer.Window, &process));
  EXPECT_EQ(Peer.Program.Info.dwProcessId, process);
  EXPECT_FALSE(IsWindow(Peer.Window)) << "not this program's";
}

// The operator's power and session commands reach every program's windows: a suspend one
// denies is refused and the failure told; a lock reaches the windows that asked for it.
TEST_F(MessageDeliveryTest, PowerAndSessionBroadcastsReachOtherPrograms) {
  EXPECT_EQ(1u, OperatorCommand("suspend")) << "the peer denies it";
  EXPECT_TRUE(PumpUntil([&] {
    return Noted(kPeerSaw, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND) &&
           Noted(kPeerSaw, WM_POWERBROADCAST, PBT_APMQUERYSUSPENDFAILED);
  }));
  EXPECT_FALSE(Noted(kPeerSaw, WM_POWERBROADCAST, PBT_APMSUSPEND));
  EXPECT_EQ(0u, OperatorCommand("lock"));
  EXPECT_EQ(0u, OperatorCommand("unlock"));
  // Nobody keeps the session: it ends, and the host goes on.
  EXPECT_EQ(0u, OperatorCommand("logoff"));
  EXPECT_TRUE(PumpUntil([&] {
    return Noted(kPeerSaw, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK) &&
           Noted(kPeerSaw, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK) &&
           Noted(kPeerSaw, WM_WTSSESSION_CHANGE, WTS_SESSION_LOGOFF);
  }));
  EXPECT_EQ(42, SendMessageA(Peer.Window, kAsk, 4, 2)) << "the peer still runs";
}

// A change of the machine's power source or battery is told to every program's windows; setting
// the state it already has tells nobody (the notices arrive in order, so by the time the
// second change is seen an extra one would have been).
TEST_F(MessageDeliveryTest, APowerSourceChangeReachesOtherPrograms) {
  const auto changes = [] { return TimesNoted(kPeerSaw, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE); };
  EXPECT_EQ(0u, OperatorCommand("power battery 50 30"));
  EXPECT_TRUE(PumpUntil([&] { return changes() == 1; }));
  EXPECT_EQ(0u, OperatorCommand("power battery 50 30"));
  EXPECT_EQ(0u, OperatorCommand("power mains"));
  EXPECT_TRUE(PumpUntil([&] { return changes() >= 2; }));
  EXPECT_EQ(2u, changes());
}

// A program's own broadcast: its windows first, then the others'; a denied query stops it.
TEST_F(MessageDeliveryTest, AProgramsBroadcastQueryIsDeniedByAnotherProgram) {
  EXPECT_EQ(1, BroadcastSystemMessageA(BSF_QUERY, nullptr, kAsk, 2, 3));
  EXPECT_TRUE(Noted(kAsk, 2, 3, GetCurrentThreadId()));
  EXPECT_TRUE(Noted(kAsk, 2, 3, Worker.Id));
  EXPECT_EQ(0, BroadcastSystemMessageA(BSF_QUERY, nullptr, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0));
  EXPECT_TRUE(PumpUntil([&] { return Noted(kPeerSaw, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND); }));
  // An address never goes to the others.
  EXPECT_EQ(-1, BroadcastSystemMessageA(BSF_IGNORECURRENTTASK, nullptr, WM_SETTEXT, 0, 0));
}

}  // namespace
