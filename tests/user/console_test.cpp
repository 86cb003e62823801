// The console as a program sees it: Ctrl+C reaches its handlers, last added first.
#include <gtest/gtest.h>
#include <signal.h>
#include <wait_until.h>
#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> firstCalls{0}, lastCalls{0};
BOOL FirstHandler(DWORD Type) {
  if (Type == CTRL_C_EVENT) ++firstCalls;
  return TRUE;
}
// Passes the event on to the handler added before it.
BOOL LastHandler(DWORD Type) {
  if (Type == CTRL_C_EVENT) ++lastCalls;
  return FALSE;
}

TEST(Console, ControlCReachesTheHandlersLastAddedFirst) {
  firstCalls = 0;
  lastCalls = 0;
  ASSERT_TRUE(SetConsoleCtrlHandler(FirstHandler, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(LastHandler, TRUE));
  raise(SIGINT);
  EXPECT_TRUE(WaitUntil([] { return firstCalls == 1 && lastCalls == 1; }, "both handlers to see Ctrl+C"));
  ASSERT_TRUE(SetConsoleCtrlHandler(LastHandler, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(LastHandler, FALSE));
  raise(SIGINT);
  EXPECT_TRUE(WaitUntil([] { return firstCalls == 2; }, "the remaining handler to see Ctrl+C"));
  EXPECT_EQ(1, lastCalls.load());
  // The handler kept the program alive; it is taken away, leaving Ctrl+C as it was.
  EXPECT_TRUE(SetConsoleCtrlHandler(FirstHandler, FALSE));
}

TEST(Console, StandardHandlesWrite) {
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  EXPECT_EQ(out, GetStdHandle(STD_ERROR_HANDLE));
  DWORD written = 0;
  EXPECT_TRUE(WriteConsoleA(out, "console\n", 8, &written, nullptr));
  EXPECT_EQ(8u, written);
  EXPECT_EQ(INVALID_HANDLE_VALUE, GetStdHandle(42));
  EXPECT_FALSE(WriteConsoleA(nullptr, "x", 1, &written, nullptr));
}

}  // namespace
