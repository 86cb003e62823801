// Bad input to the drive access library: letters of no drive, null and oversized texts, stale
// handles, and a process without the core's device. Each gets its failure, never a crash.
#include <string>

#include "api_fixture.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

// Calls the library's entry points with arguments that name nothing and checks the failure value
// of each, along with what becomes of the output variables. The fixture ends any instance and
// starts a new one before each test, so no handle carries over and the last test may end the
// instance itself. The empty callback gives the registration calls a real function, so a null one
// cannot be what makes them fail.
void Ignore(PVOID) {}

TEST_F(ApiOnMachine, LettersOfNoDriveFail) {
  ASSERT_EQ(1, MekInitCallbacks1(nullptr));
  // '@' and '[' are the neighbours of 'A' and 'Z', and 'm' is the drive's letter in lower case.
  // 0x100 + 'M' is 0x14D, whose low byte is 'M' again, so a letter cut to a byte would wrongly
  // find the drive.
  for (int letter : {0, int('@'), int('['), int('m'), int('Q'), 0x100 + kDrive, -1}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(0, MekGetDriveStatus2(letter, nullptr, nullptr, nullptr, nullptr));
    ULONG caps = 0x5A5A;
    EXPECT_EQ(0, MekGetDriveCaps(letter, &caps));
    EXPECT_EQ(0x5A5Au, caps) << "outputs stay untouched";
    // The last argument is the default, and a failed lookup returns it.
    EXPECT_EQ(9u, MekGetConfigValue(letter, "ROM version", 9));
    EXPECT_EQ(0, MekSetConfigString(letter, "Key", "Value"));
    EXPECT_EQ(0, MekDisableAutoMount(letter));
    EXPECT_EQ(0u, MekStartAsyncOp(letter, 0, OP_FLUSH, 0, nullptr, nullptr));
    EXPECT_EQ(0u, MekStartEraseOp(letter, 0));
    EXPECT_EQ(0u, MekCallOnDriveStatusChange(letter, 0, 0, 0, 0, ~0u, 0, 0, Ignore, nullptr));
    EXPECT_EQ(0, MekEjectRequestNotify(letter)) << "returns at once";
    EXPECT_EQ(0, MekProcessEjectRequestNotify(letter));
    char name[16] = "x";
    // Unlike caps above, the name buffer is written on failure: the "x" put there beforehand must
    // give way to an empty string.
    EXPECT_EQ(0, MekGetDriveName(letter, name, sizeof name));
    EXPECT_STREQ("", name);
  }
}

TEST_F(ApiOnMachine, NullAndOversizedTextsAreCutOrRefused) {
  const std::string huge(5000, 'K');
  char text[64];
  EXPECT_EQ(4, MekGetConfigString(kDrive, huge.c_str(), "dflt", text, sizeof text));
  EXPECT_EQ(0, MekGetConfigString(kDrive, nullptr, nullptr, nullptr, 0));
  // The answer is the default cut to a configuration text; the buffer takes what fits.
  EXPECT_EQ(63, MekGetConfigString(kDrive, "NoSuchKey", huge.c_str(), text, 4));
  // Four bytes hold three characters and the terminator, so the returned 63 is not the count
  // stored and can exceed the buffer.
  EXPECT_STREQ("KKK", text);
  EXPECT_EQ(0, MekGetDriveName(kDrive, nullptr, 100));
  EXPECT_EQ(0, MekGetDriveName(kDrive, text, 0));
  ULONG caps = 0;
  // The results go unchecked here; the calls only have to return.
  MekGetFormatCaps(kDrive, huge.c_str(), &caps);
  MekGetFormatCaps(kDrive, nullptr, &caps);
  EXPECT_EQ(0, MekGetMediaInfo(0, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(1, MekGetMediaInfo(kDrive, text, 0, text, 0, nullptr)) << "sizes of 0 copy nothing";

  // An operation with oversized names starts with them cut; data without an address does not.
  const ULONGLONG id = ZEVOperationStart(kDrive, 0, OP_FLUSH, 0, huge.c_str(), huge.c_str(), 0, nullptr);
  ASSERT_NE(0ull, id);
  OperationStatus status = {};
  // The 64-bit id travels as its low and high halves. State is read only once the status call
  // succeeds, and the handle is freed after state 3 is seen.
  ASSERT_TRUE(WaitUntil([&] { return ZEVOperationStatus(ULONG(id), ULONG(id >> 32), &status) && status.State == 3; },
                        "the operation"));
  EXPECT_EQ(1, ZEVOperationFree(ULONG(id), ULONG(id >> 32)));
  EXPECT_EQ(0ull, ZEVOperationStart(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr, 100, nullptr));
  // The added bit lies above the low 16, so a code cut to 16 bits would pass for a flush.
  EXPECT_EQ(0ull, ZEVOperationStart(kDrive, 0, 0x10000 + OP_FLUSH, 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(0ull, ZEVOperationErase(nullptr));
  EXPECT_EQ(0, ZEVOperationAbort(nullptr));
  EXPECT_FALSE(MekCheckDriveDeviceFence(kDrive, nullptr));
  EXPECT_EQ(0, MekFindFilemark());
  EXPECT_EQ(0, MekDirectRead());
  EXPECT_EQ(0, MekDirectWrite());
}

TEST_F(ApiOnMachine, StaleAndUnknownHandlesFail) {
  OperationStatus status = {};
  // This instance has started no operation, so even a small handle such as 1 is unknown.
  for (ULONG handle : {0u, 1u, 33u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(0, MekGetOpStatusEx(handle, &status));
    EXPECT_EQ(0, MekGetOpStatus(handle, &status));
    EXPECT_EQ(0, MekAbortOp(handle));
    EXPECT_EQ(0, MekFreeOpHandle(handle));
    EXPECT_EQ(0, MekCancelCallback(handle));
  }
  const ULONGLONG unknown = 0x7777;
  EXPECT_EQ(0, ZEVOperationStatus(0x7777, 0, &status));
  EXPECT_EQ(0, ZEVOperationAbort(&unknown));
  EXPECT_EQ(0, ZEVOperationFree(0x7777, 0));
  EXPECT_EQ(0u, ZEVOperationCallback(0, 0, nullptr, Ignore, nullptr));
}

TEST_F(ApiOnMachine, WithoutTheInstanceEveryRequestFails) {
  MekTermInstance();
  EXPECT_EQ(0, MekGetDriveStatus2(kDrive, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(5u, MekGetConfigValue(kDrive, "ROM version", 5));
  EXPECT_EQ(0u, MekStartAsyncOp(kDrive, 0, OP_FLUSH, 0, nullptr, nullptr));
  EXPECT_EQ(0, MekInitCallbacks1(nullptr));
  // Both start at 1 so that a write of zero by the failing call would show.
  ULONG letter = 1, code = 1;
  EXPECT_EQ(0, MekGetUserNotificationCode(&letter, &code));
  EXPECT_EQ(1u, letter) << "untouched";
  // A second start repeats the handshake.
  ASSERT_EQ(1, MekInitInstance());
  EXPECT_EQ(1, MekInitInstance()) << "one instance per process";
  EXPECT_EQ(1, MekGetDriveStatus2(kDrive, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, MekGetUserNotificationCode(nullptr, nullptr));
}

}  // namespace
