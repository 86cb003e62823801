// The machine's clipboard as programs share it through the host: data one program leaves is
// read by another, one program at a time has it open and its end lets it go, formats registered
// by name, and the calls that need it open refused otherwise.
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "program_runs.h"
#include "started_program.h"

namespace {

// Puts a copy of Size bytes at Data on the open clipboard as Format.
HANDLE Put(UINT Format, const void* Data, size_t Size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, Size);
  std::memcpy(GlobalLock(block), Data, Size);
  GlobalUnlock(block);
  HANDLE given = SetClipboardData(Format, block);
  if (!given) GlobalFree(block);
  return given;
}

// Leaves the clipboard closed whatever the test did.
class Clipboard : public ::testing::Test {
 protected:
  void TearDown() override { CloseClipboard(); }
};

TEST_F(Clipboard, AnotherProgramReadsWhatOneLeft) {
  ASSERT_TRUE(OpenClipboard(nullptr)) << GetLastError();
  ASSERT_TRUE(EmptyClipboard());
  const char text[] = "from the test";
  ASSERT_NE(nullptr, Put(CF_TEXT, text, sizeof text));
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, "test_program clipboard-text \"from the test\""));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(3u, RunToEnd(TEST_PROGRAM_PATH, "test_program clipboard-text \"from the test\""));
}

TEST_F(Clipboard, OneProgramAtATimeAndItsEndLetsGo) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\ClipboardHolderReady");
  test::Started holder;
  ASSERT_TRUE(test::Start("test_program clipboard-hold Local\\ClipboardHolderReady", &holder));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, test::kProgramLimitMs));
  SetLastError(0);
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  ASSERT_TRUE(TerminateProcess(holder.Info.hProcess, 9));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder.Info.hProcess, test::kProgramLimitMs));
  // The host hears of the end when the program's connection goes.
  EXPECT_TRUE(WaitUntil([] { return OpenClipboard(nullptr) != FALSE; }, "the clipboard to be free"));
  CloseHandle(ready);
}

TEST_F(Clipboard, FormatsAndTheCallsThatNeedItOpen) {
  const UINT effect = RegisterClipboardFormatA("Preferred DropEffect");
  EXPECT_GE(effect, 0xC000u);
  EXPECT_EQ(effect, RegisterClipboardFormatA("PREFERRED DROPEFFECT"));
  EXPECT_EQ(0u, RegisterClipboardFormatA(""));
  // Not open: nothing is set or read.
  const DWORD move = 2;
  SetLastError(0);
  EXPECT_EQ(nullptr, Put(effect, &move, sizeof move));
  EXPECT_EQ(DWORD(ERROR_CLIPBOARD_NOT_OPEN), GetLastError());
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_FALSE(CloseClipboard());
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // A dropped-file block and the drop effect, read back as copies of their own.
  const char drop[] = "\x14\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "C:\\a.txt\0";
  ASSERT_NE(nullptr, Put(CF_HDROP, drop, sizeof drop));
  ASSERT_NE(nullptr, Put(effect, &move, sizeof move));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  HANDLE copy = GetClipboardData(CF_HDROP);
  ASSERT_NE(nullptr, copy);
  ASSERT_EQ(sizeof drop, GlobalSize(copy));
  EXPECT_EQ(0, std::memcmp(drop, GlobalLock(copy), sizeof drop));
  GlobalUnlock(copy);
  SetLastError(5);
  EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT));
  EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
  EXPECT_TRUE(CloseClipboard());
}

}  // namespace
