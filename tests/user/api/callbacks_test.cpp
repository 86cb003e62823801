// Callbacks delivered through the hidden window on the thread that made it, and the user
// notifications they announce.
#include <atomic>
#include <vector>

#include "api_fixture.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

// Each delivery adds the id of the thread it ran on, so the size counts deliveries and the entries
// show where they ran. Nothing locks the vector: the tests read it on the thread that pumps the
// messages, where they expect the deliveries too.
struct Calls {
  std::vector<DWORD> Threads;
};

// Context must point to a Calls that lives as long as the registration may still fire.
void Record(PVOID Context) { static_cast<Calls*>(Context)->Threads.push_back(GetCurrentThreadId()); }

// Pumps this thread's messages for a while, so that a second delivery would be seen.
void PumpFor(DWORD Ms) {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 0x20, 32 ms.
  while (GetTickCount() - start < Ms) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(5);
  }
}

constexpr DWORD kLongerThanAWaiterPause = 1200;

TEST_F(ApiOnMachine, ACallbackRunsOnceOnTheRegisteringThread) {
  ASSERT_EQ(1, MekInitCallbacks1(nullptr));
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0, instance = 0;
  ASSERT_EQ(1, MekGetDriveStatus2(kDrive, &status1, &status2, &status3, &instance));
  // A snapshot that already differs under the mask fires at once.
  Calls calls;
  // The XOR turns over just the one bit that the mask selects, so the snapshot is sure to differ
  // from the live state there. The other masks are 0, which leaves those words out of the
  // comparison.
  const ULONG handle = MekCallOnDriveStatusChange(kDrive, static_cast<ULONG>(status1) ^ S1_ENABLED, status2, status3,
                                                  0, S1_ENABLED, 0, 0, Record, &calls);
  ASSERT_NE(0u, handle);
  ASSERT_TRUE(test::PumpUntil([&] { return !calls.Threads.empty(); }, "the callback"));
  // PumpUntil returns at the first delivery; without this further pumping a second one would go
  // unseen and the count below would prove nothing.
  PumpFor(kLongerThanAWaiterPause);
  ASSERT_EQ(1u, calls.Threads.size());
  EXPECT_EQ(GetCurrentThreadId(), calls.Threads[0]);
  EXPECT_EQ(0, MekCancelCallback(handle)) << "delivered, it is gone";

  // A snapshot equal to the drive's state does not fire; cancelled, it never will.
  Calls quiet;
  // This variant takes the first status word as two halves, low then high. The low half goes in
  // unchanged, so the masked bit matches the drive.
  const ULONG waiting = MekCallOnDriveStatusChange2(kDrive, static_cast<ULONG>(status1), static_cast<ULONG>(status1 >> 32),
                                                    status2, status3, 0, S1_ENABLED, 0, 0, 0, Record, &quiet);
  ASSERT_NE(0u, waiting);
  PumpFor(kLongerThanAWaiterPause);
  EXPECT_TRUE(quiet.Threads.empty());
  EXPECT_EQ(1, MekCancelCallback(waiting));
  PumpFor(kLongerThanAWaiterPause);
  EXPECT_TRUE(quiet.Threads.empty());
}

TEST_F(ApiOnMachine, AnOperationCallbackFiresWhenItsStatusChanges) {
  ASSERT_EQ(1, MekInitCallbacks1(nullptr));
  const ULONG op = MekStartAsyncOp(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr);
  ASSERT_NE(0u, op);
  OperationStatus snapshot = {};  // no operation ever looks like this
  Calls calls;
  ASSERT_NE(0u, MekCallOnOpStatusChange(op, &snapshot, Record, &calls));
  ASSERT_TRUE(test::PumpUntil([&] { return calls.Threads.size() == 1; }, "the operation's callback"));
  OperationStatus status = {};
  ASSERT_TRUE(WaitUntil([&] { return MekGetOpStatusEx(op, &status) && status.State == OPSTATE_FINISHED; }, "the end"));
  EXPECT_EQ(1, MekFreeOpHandle(op));
  // The arguments are those that registered above, so the 0 can come only from the handle having
  // been freed.
  EXPECT_EQ(0u, MekCallOnOpStatusChange(op, &snapshot, Record, &calls)) << "a freed handle";
}

TEST_F(ApiOnMachine, RegistrationsNeedTheHiddenWindowAndADevice) {
  Calls calls;
  // This has to stay ahead of the first MekInitCallbacks1, since it checks the state without a
  // window.
  EXPECT_EQ(0u, MekCallOnUserNotification(Record, &calls)) << "before MekInitCallbacks1 nothing could be delivered";
  ASSERT_EQ(1, MekInitCallbacks1(nullptr));
  EXPECT_EQ(1, MekInitCallbacks1(nullptr)) << "one window per instance";
  EXPECT_NE(nullptr, FindWindowA(ZEVAPI_WINDOW_CLASS, nullptr));
  MekTermInstance();
  EXPECT_EQ(nullptr, FindWindowA(ZEVAPI_WINDOW_CLASS, nullptr)) << "the window goes with the instance";
  // Once the instance has ended, initialising again gives 0 instead of a new window, and
  // registering fails as it did at the start.
  EXPECT_EQ(0, MekInitCallbacks1(nullptr));
  EXPECT_EQ(0u, MekCallOnUserNotification(Record, &calls));
}

// The owner window hears of WM_CLOSE and WM_ENDSESSION sent to the hidden window.
struct OwnerMessages {
  // Static because a window procedure gets no pointer to a test's own data; a test must clear both
  // vectors before it uses them.
  static inline std::vector<UINT> Seen;
  static inline std::vector<WPARAM> WParams;
  static LRESULT Procedure(HWND W, UINT M, WPARAM WParam, LPARAM LParam) {
    if (M == WM_CLOSE || M == 0x0016) {
      Seen.push_back(M);
      WParams.push_back(WParam);
      // Answered here, WM_CLOSE never reaches DefWindowProcA, which would destroy the owner window
      // in the middle of the test.
      return 0;
    }
    return DefWindowProcA(W, M, WParam, LParam);
  }
};

TEST_F(ApiOnMachine, TheHiddenWindowTellsItsOwnerOfTheSessionsEnd) {
  OwnerMessages::Seen.clear();
  OwnerMessages::WParams.clear();
  WNDCLASSA c = {};
  c.lpfnWndProc = OwnerMessages::Procedure;
  c.lpszClassName = "ApiTestOwner";
  RegisterClassA(&c);
  HWND owner = CreateWindowExA(0, "ApiTestOwner", "owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, owner);
  ASSERT_EQ(1, MekInitCallbacks1(owner));
  HWND hidden = FindWindowA(ZEVAPI_WINDOW_CLASS, nullptr);
  ASSERT_NE(nullptr, hidden);
  constexpr UINT kEndSession = 0x0016;
  // SendMessageA returns only after the hidden window has handled the message, so the owner's
  // record is checked at once, without pumping. That holds the forwarding to being synchronous as
  // well.
  SendMessageA(hidden, kEndSession, 1, 0);
  ASSERT_EQ(1u, OwnerMessages::Seen.size());
  EXPECT_EQ(kEndSession, OwnerMessages::Seen[0]);
  EXPECT_EQ(1u, OwnerMessages::WParams[0]);
  // The hidden window goes before the owner it reports to, and the owner before its class, because
  // a class with a window left cannot be unregistered.
  MekTermInstance();
  DestroyWindow(owner);
  UnregisterClassA("ApiTestOwner", nullptr);
}

}  // namespace
