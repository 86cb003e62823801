// Operations started, polled to their end and freed, by id and by handle.
#include <cstring>

#include "api_fixture.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

bool Finished(ULONG Handle, OperationStatus* Status) {
  return MekGetOpStatusEx(Handle, Status) && Status->State == OPSTATE_FINISHED;
}

TEST_F(ApiOnMachine, AnOperationRunsToItsEndAndIsFreed) {
  const ULONG handle = MekStartAsyncOp(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr);
  ASSERT_NE(0u, handle);
  OperationStatus status = {};
  ASSERT_TRUE(WaitUntil([&] { return Finished(handle, &status); }, "the flush to finish"));
  EXPECT_EQ(RESULT_SUCCESS, status.Result);
  UCHAR shorter[40];
  std::memset(shorter, 0x5A, sizeof shorter);
  EXPECT_EQ(1, MekGetOpStatus(handle, shorter));
  EXPECT_EQ(0x5A, shorter[32]) << "only the first 32 bytes";
  EXPECT_EQ(1, MekFreeOpHandle(handle));
  // Freed, the handle is stale.
  EXPECT_EQ(0, MekGetOpStatusEx(handle, &status));
  EXPECT_EQ(0, MekFreeOpHandle(handle));
  EXPECT_EQ(0, MekAbortOp(handle));

  // By id: the core's handle in the low half, its sign in the high half.
  const ULONGLONG id = ZEVOperationStart(kDrive, 0, OP_FLUSH, 0, "", "", 0, nullptr);
  ASSERT_NE(0ull, id);
  const ULONG low = static_cast<ULONG>(id), high = static_cast<ULONG>(id >> 32);
  EXPECT_EQ(static_cast<ULONG>(static_cast<LONG>(low) >> 31), high);
  ASSERT_TRUE(WaitUntil([&] { return ZEVOperationStatus(low, high, &status) && status.State == OPSTATE_FINISHED; },
                        "the operation to finish"));
  EXPECT_EQ(1, ZEVOperationAbort(&id)) << "a finished operation still takes the mark";
  EXPECT_EQ(1, ZEVOperationFree(low, high));
  EXPECT_EQ(0, ZEVOperationFree(low, high));
  EXPECT_EQ(0, ZEVOperationStatus(low, high, &status));

  // A freed handle number is taken again by the next start.
  const ULONG first = MekStartAsyncOp(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr);
  const ULONG second = MekStartAsyncOp(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr);
  ASSERT_NE(0u, first);
  ASSERT_EQ(first + 1, second);
  ASSERT_TRUE(WaitUntil([&] { return Finished(first, &status); }, "the first flush"));
  EXPECT_EQ(1, MekFreeOpHandle(first));
  const ULONG again = MekStartAsyncOp(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr);
  EXPECT_EQ(first, again);
  for (ULONG h : {second, again}) {
    ASSERT_TRUE(WaitUntil([&] { return Finished(h, &status); }, "the flushes"));
    EXPECT_EQ(1, MekFreeOpHandle(h));
  }
}

TEST_F(ApiOnMachine, OperationsOfAnotherOpenAreNotReached) {
  // Another open of the core (another program, as far as the core knows) starts one.
  HANDLE other = CreateFileA("\\\\.\\ZEVIFS", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  CommandPacket p = {};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = core::ZEVOperationStart;
  p.Letter = kDrive;
  p.Payload.Start.Type = OP_FLUSH;
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(other, IOCTL_ZEVIFS_COMMAND, &p, sizeof p, &p, sizeof p, &n, nullptr));
  ASSERT_EQ(1, p.Result);
  const ULONG foreign = p.Payload.Word;
  OperationStatus status = {};
  EXPECT_EQ(0, ZEVOperationStatus(foreign, 0, &status));
  EXPECT_EQ(0, ZEVOperationFree(foreign, 0));
  CloseHandle(other);
}

}  // namespace
