// Eject requests handed to a program that waits for them, by this program or another one.
#include <string>

#include "api_fixture.h"
#include "program_runs.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

constexpr char kEvent[] = "Global\\ZevApiEjectM";

DWORD WaitForRequest(LPVOID Result) {
  *static_cast<int*>(Result) = MekEjectRequestNotify(kDrive);
  return 0;
}

struct Waiter {
  int Result = -1;
  HANDLE Thread = CreateThread(nullptr, 0, WaitForRequest, &Result, 0, nullptr);
  // A waiter a failed check left waiting is woken so its thread never outlives Result.
  ~Waiter() {
    if (!Thread) return;
    if (WaitForSingleObject(Thread, 0) == WAIT_TIMEOUT) {
      MekProcessEjectRequestNotify(kDrive);
      WaitForSingleObject(Thread, test::kProgramLimitMs);
    }
    CloseHandle(Thread);
  }
};

bool Waiting() {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, kEvent);
  if (event) CloseHandle(event);
  return event != nullptr;
}

TEST_F(ApiOnMachine, TheEjectRequestEventWakesTheWaitingProgram) {
  {
    Waiter waiter;
    ASSERT_NE(nullptr, waiter.Thread);
    ASSERT_TRUE(WaitUntil(Waiting, "the program to wait for eject requests"));
    EXPECT_EQ(1, MekProcessEjectRequestNotify(kDrive)) << "a waiter was there";
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter.Thread, test::kProgramLimitMs));
    EXPECT_EQ(1, waiter.Result);
  }
  // Another program of the same account may signal it too.
  Waiter waiter;
  ASSERT_TRUE(WaitUntil(Waiting, "the second wait"));
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, std::string("test_program set-event ") + kEvent));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter.Thread, test::kProgramLimitMs));
  EXPECT_EQ(1, waiter.Result);
  EXPECT_TRUE(WaitUntil([] { return !Waiting(); }, "the event to go with its waiter"));
}

}  // namespace

