// The core's control device as a program meets it: through the user-mode stand-in and the host,
// on a machine of the test's own. The machine's M: (the memory volume) is a drive of the core;
// no drive has the letter Q: there, so commands bound to Q: find none. The recorder E: of the
// machine's hardware is attached and at rest before the first test.
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>
#include <fscore/wire/command_packet.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core_packets.h"
#include "machine_environment.h"
#include "memory_volume/memory_volume_control.h"
#include "program_runs.h"
#include "started_program.h"

// The command codes.
using namespace core;

namespace {

constexpr USHORT kNoDrive = 'Q';
// Longer than the class's media polls and the mount they lead to, which once put another
// layer's reservation slots over the drive's.
constexpr auto kReservationOutlasts = std::chrono::seconds(4);
constexpr DWORD kHeldPollMs = 50;

using test::OpenCore;
using test::Send;

TEST(CoreThroughTheHost, CommandsAnswerAndMissingDrivesLeaveThePacketAlone) {
  HANDLE core = OpenCore();
  ASSERT_NE(INVALID_HANDLE_VALUE, core) << GetLastError();
  CommandPacket version = Packet(MekGetVersion);
  ASSERT_EQ(COMMAND_PACKET_SIZE, Send(core, &version));
  EXPECT_EQ(1, version.Result);
  EXPECT_EQ(50u, version.Payload.Word);

  for (USHORT code : {MekGetCurrentConfigValues, MekGetFactoryConfigValues, MekGetFileSystemStatus,
                      MekGetUserNotificationCode}) {
    CommandPacket p = Packet(code);
    EXPECT_EQ(COMMAND_PACKET_SIZE, Send(core, &p)) << code;
    EXPECT_EQ(1, p.Result) << code;
  }
  for (USHORT code : {1, 2, 3, 4, 5, 24, 25, 33, 34, 35, 36, 37, 39, 40, 41, 48, 64, 80, 81, 82, 83, 84, 85, 86, 98, 99}) {
    CommandPacket p = Packet(code, kNoDrive);
    std::memset(&p.Payload, 0x5A, sizeof(p.Payload));
    ASSERT_EQ(COMMAND_PACKET_SIZE, Send(core, &p)) << code;
    EXPECT_EQ(0, p.Result) << code;
    for (UCHAR b : p.Payload.Bytes) ASSERT_EQ(0x5A, b) << code;
  }
  CommandPacket shorter = Packet(MekGetVersion);
  DWORD n = 0;
  EXPECT_FALSE(DeviceIoControl(core, IOCTL_ZEVIFS_COMMAND, &shorter, sizeof(shorter), &shorter, sizeof(shorter) - 1, &n,
                               nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), GetLastError()) << "input and output lengths differ";
  CommandPacket old = Packet(MekGetVersion);
  old.Version = 2;
  EXPECT_EQ(0u, Send(core, &old)) << "another generation's packet";
  EXPECT_EQ(0u, old.Payload.Word);
  CloseHandle(core);
}

CommandPacket Exclusive(ULONG SubCode) {
  CommandPacket p = Packet(MekGetExclusiveAccess, test::kRecorder);
  p.Payload.Exclusive.SubCode = SubCode;
  return p;
}

// Whether the recorder is held by another than the asker; the holder's name in *Owner.
bool HeldByAnother(HANDLE Core, std::string* Owner = nullptr) {
  CommandPacket p = Exclusive(EXCLUSIVE_IS_OWN);
  if (Send(Core, &p) != COMMAND_PACKET_SIZE || !p.Result) return false;
  if (Owner) *Owner = std::string(p.Payload.Exclusive.Owner, strnlen(p.Payload.Exclusive.Owner, COMMAND_OWNER_SIZE));
  return p.Payload.Exclusive.Answer != 0;
}

// The answer of a reservation command sent from the handle.
UCHAR ExclusiveResult(HANDLE Core, ULONG SubCode) {
  CommandPacket p = Exclusive(SubCode);
  return Send(Core, &p) == COMMAND_PACKET_SIZE ? p.Result : 0xFF;
}

// A reservation taken through one handle is that handle's: it outlasts the drive's own work
// after a medium came, others see it held under the holder's account and cannot take or end
// it, and it goes with the holder's handle, closed or its program killed.
TEST(CoreThroughTheHost, AReservationIsItsHoldersUntilItsHandleGoes) {
  // The tests run as the machine's administrator: reserving changes state.
  const std::string account = "Administrator";
  HANDLE holder = OpenCore(), other = OpenCore();
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  // The automatic rewind after an earlier test's work on the drive ends a reservation as it
  // should; with automatic flushing off no rewind comes while the hold is watched.
  struct AutoFlushOff {
    HANDLE Core = OpenCore();
    bool Switch(USHORT Command) {
      CommandPacket p = Packet(Command, test::kRecorder);
      return Send(Core, &p) == COMMAND_PACKET_SIZE && p.Result == 1;
    }
    ~AutoFlushOff() {
      EXPECT_TRUE(Switch(MekEnableAutoFlush)) << "automatic flushing back on";
      CloseHandle(Core);
    }
  } autoFlushOff;
  ASSERT_TRUE(autoFlushOff.Switch(MekDisableAutoFlush));
  ASSERT_FALSE(HeldByAnother(other)) << "free before";
  ASSERT_EQ(1, ExclusiveResult(holder, EXCLUSIVE_RESERVE));
  EXPECT_FALSE(HeldByAnother(holder)) << "the holder's own reservation is not a foreign one";
  // Held while the drive's own work on its medium goes on.
  const auto until = std::chrono::steady_clock::now() + kReservationOutlasts;
  std::string owner;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(HeldByAnother(other, &owner)) << "the reservation went while its handle was open";
    Sleep(kHeldPollMs);
  }
  EXPECT_EQ(account, owner) << "the holder is named by its account";
  EXPECT_EQ(0, ExclusiveResult(other, EXCLUSIVE_RESERVE));
  EXPECT_EQ(0, ExclusiveResult(other, EXCLUSIVE_RELEASE));
  EXPECT_TRUE(HeldByAnother(other)) << "another's release ended it";
  CloseHandle(holder);
  EXPECT_TRUE(WaitUntil([&] { return !HeldByAnother(other); }, "the closed holder's reservation to go"));

  const std::string marker = "C:\\core-holding.mark";
  DeleteFileA(marker.c_str());
  test::Started program;
  ASSERT_TRUE(test::Start("test_program core-hold E " + marker, &program)) << GetLastError();
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                        "the program to reserve the drive"));
  EXPECT_TRUE(HeldByAnother(other));
  ASSERT_TRUE(TerminateProcess(program.Info.hProcess, 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(program.Info.hProcess, test::kProgramLimitMs));
  DeleteFileA(marker.c_str());
  EXPECT_TRUE(WaitUntil([&] { return !HeldByAnother(other); }, "the killed holder's reservation to go"));
  EXPECT_EQ(1, ExclusiveResult(other, EXCLUSIVE_RESERVE)) << "the drive is free to take again";
  EXPECT_EQ(1, ExclusiveResult(other, EXCLUSIVE_RELEASE));
  CloseHandle(other);
}

// A program killed while it waits on command 19 leaves no callback behind: the next one
// registered takes the first slot again.
TEST(CoreThroughTheHost, AProgramKilledWhileWaitingLeavesNothing) {
  const std::string marker = "C:\\core-waiting.mark";
  DeleteFileA(marker.c_str());
  test::Started waiter;
  ASSERT_TRUE(test::Start("test_program core-wait " + marker, &waiter)) << GetLastError();
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                        "the program to start waiting"));
  Sleep(100);
  ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(waiter.Info.hProcess, 0)) << "the program did not wait";
  ASSERT_TRUE(TerminateProcess(waiter.Info.hProcess, 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter.Info.hProcess, test::kProgramLimitMs));
  DeleteFileA(marker.c_str());

  HANDLE core = OpenCore();
  ASSERT_NE(INVALID_HANDLE_VALUE, core);
  constexpr ULONG kIndexBits = 0xFFFF;
  EXPECT_TRUE(WaitUntil(
      [&] {
        CommandPacket reg = Packet(MekRegisterCallback);
        reg.Payload.Callback.Kind = CallbackKindUserNotification;
        if (Send(core, &reg) != COMMAND_PACKET_SIZE || !reg.Result) return false;
        CommandPacket cancel = Packet(MekCancelCallback);
        cancel.Payload.Word = reg.Payload.Word;
        Send(core, &cancel);
        return (reg.Payload.Word & kIndexBits) == 1;
      },
      "the killed program's callback to go"));
  CloseHandle(core);
}

// Command 98's data block is read from the program's own memory through the host; a block
// outside the program is refused and starts nothing.
TEST(CoreThroughTheHost, OperationDataComesFromTheProgramsOwnMemory) {
  HANDLE core = OpenCore();
  ASSERT_NE(INVALID_HANDLE_VALUE, core);
  static UCHAR data[4096] = {1, 2, 3};
  const struct {
    const char* What;
    ULONGLONG Address;
    ULONG Length;
    UCHAR Result;
  } rows[] = {
      {"the program's block", reinterpret_cast<ULONG_PTR>(data), sizeof(data), 1},
      {"an address outside the program", 0x10, 16, 0},
      {"a block that wraps", ~0ull - 4, 16, 0},
      {"a block above the limit", reinterpret_cast<ULONG_PTR>(data), OPERATION_DATA_LIMIT + 1, 0},
  };
  for (const auto& r : rows) {
    CommandPacket start = Packet(ZEVOperationStart, memvol::kDriveLetter);
    start.Payload.Start.Type = OP_FLUSH;
    start.Payload.Start.DataLength = r.Length;
    start.Payload.Start.DataAddress = r.Address;
    ASSERT_EQ(COMMAND_PACKET_SIZE, Send(core, &start)) << r.What;
    EXPECT_EQ(r.Result, start.Result) << r.What;
    const ULONG handle = static_cast<ULONG>(start.Payload.Wide);
    if (!r.Result) {
      EXPECT_EQ(0u, handle) << r.What;
      continue;
    }
    OperationStatus status{};
    EXPECT_TRUE(test::OperationFinishes(core, handle, &status)) << r.What;
    EXPECT_EQ(RESULT_SUCCESS, status.Result);
    CommandPacket free = Packet(ZEVOperationFree);
    free.Payload.Word = handle;
    ASSERT_EQ(COMMAND_PACKET_SIZE, Send(core, &free));
    EXPECT_EQ(1, free.Result);
  }
  CloseHandle(core);
}

}  // namespace
