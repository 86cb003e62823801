// The control device: the request and packet checks, every command code with its answer and
// result byte, who may change state, handles tied to the open that made them, and the waits
// of command 19 that closing or cancelling ends.
#include <fscore/callback_record.h>
#include <fscore/config_values.h>
#include <fscore/fs_bridge.h>

#include <functional>
#include <set>

#include "control_device_fixture.h"
#include "control/operation_record.h"

// The command codes.
using namespace core;

namespace {

// Slots the commands reach that the fake layer leaves at the core's defaults.
struct CommandSlots {
  // The last value set through the slot; 0 means nothing is stored, and GetConfigValue then hands
  // back the caller's default.
  static inline ULONG ConfigValue = 0;
  // The state is static because the slots are plain functions that get only the drive, with no
  // object to keep it in.
  static inline BOOLEAN Reserved = 0;
  // The mode of the latest reserve call, which shows what the core made of the packet's sub-code.
  static inline ULONG ReserveMode = 0;
  // The same word answers both the caps and the media profiles command.
  static ULONG GetDriveCaps(DRIVE) { return 0x600; }
  static BOOLEAN SetConfigValue(DRIVE, const CHAR*, ULONG V) { return ConfigValue = V, 1; }
  static ULONG GetConfigValue(DRIVE, const CHAR*, ULONG Default) { return ConfigValue ? ConfigValue : Default; }
  static ULONG GetConfigString(DRIVE, const CHAR* Name, const CHAR*, CHAR* Out, ULONG Size) {
    // Echoes the name it was asked for, which the core must have terminated.
    ULONG n = 0;
    while (Name[n] && n + 1 < Size) Out[n] = Name[n], ++n;
    // The loop stops one short of Size to leave room for this terminator, so Size must be at least
    // 1.
    Out[n] = 0;
    return n;
  }
  // Succeeds even when the device is already reserved, so any refusal the tests see comes from the
  // core's own ownership check.
  static BOOLEAN ReserveDevice(DRIVE, ULONG, ULONG Mode) { return ReserveMode = Mode, Reserved = 1, 1; }
  static VOID ReleaseDevice(DRIVE) { Reserved = 0; }
  // Writes 101 bytes whether or not the device is reserved, so the core must pass a buffer at
  // least that large and shorten the text itself for the packet.
  static BOOLEAN IsDeviceReserved(DRIVE, CHAR* Owner) {
    // A layer's owner text longer than the packet's field.
    for (int i = 0; i < 100; ++i) Owner[i] = 'x';
    Owner[100] = 0;
    return Reserved;
  }
  // Fills in the block size alone; the tests check no other metric.
  static VOID GetMediaMetrics(DRIVE, MediaMetrics* Out) { Out->BlockSize = 2048; }
  // Clears what an earlier test may have left, since the statics outlive a fixture. ReserveMode is
  // not reset because it is read only after a reserve has set it. It must run after the fake layer
  // is installed, or that layer could overwrite these slots.
  static VOID Install(DRIVE T) {
    ConfigValue = 0;
    Reserved = 0;
    T->GetDriveCaps = GetDriveCaps;
    T->SetConfigValue = SetConfigValue;
    T->GetConfigValue = GetConfigValue;
    T->GetConfigString = GetConfigString;
    T->ReserveDevice = ReserveDevice;
    T->ReleaseDevice = ReleaseDevice;
    T->IsDeviceReserved = IsDeviceReserved;
    T->GetMediaMetrics = GetMediaMetrics;
  }
};

struct CommandsTest : ControlDeviceTest {
  // A failed ASSERT in the base SetUp returns only from that function, so the check is needed
  // before T, which may be null, is used.
  void SetUp() override {
    ControlDeviceTest::SetUp();
    if (!HasFatalFailure()) CommandSlots::Install(T);
  }
};

// Reads four bytes at a byte offset from the start of the packet. Copying them avoids alignment
// and aliasing trouble.
ULONG WordAt(const CommandPacket& P, ULONG Offset) {
  ULONG v;
  std::memcpy(&v, reinterpret_cast<const UCHAR*>(&P) + Offset, 4);
  return v;
}

TEST_F(CommandsTest, RequestsOfTheWrongShapeAreRefusedOrIgnored) {
  ControlClient c(&admin);
  ASSERT_EQ(STATUS_SUCCESS, c.OpenStatus);
  // There are two kinds of refusal. A wrong size sent equally both ways, or a wrong version,
  // succeeds with 0 bytes returned; differing lengths or a foreign control code fail with
  // STATUS_ILLEGAL_FUNCTION.
  struct Row {
    const char* What;
    ULONG Code, In, Out;
    USHORT Version;
    NTSTATUS Status;
    ULONG Returned;
  } rows[] = {
      {"the packet", IOCTL_ZEVIFS_COMMAND, 184, 184, 3, STATUS_SUCCESS, 184},
      {"183 bytes both ways", IOCTL_ZEVIFS_COMMAND, 183, 183, 3, STATUS_SUCCESS, 0},
      {"185 bytes both ways", IOCTL_ZEVIFS_COMMAND, 185, 185, 3, STATUS_SUCCESS, 0},
      {"lengths that differ", IOCTL_ZEVIFS_COMMAND, 184, 183, 3, STATUS_ILLEGAL_FUNCTION, 0},
      {"version 2", IOCTL_ZEVIFS_COMMAND, 184, 184, 2, STATUS_SUCCESS, 0},
      {"another function", CTL_CODE(0x42, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS), 184, 184, 3,
       STATUS_ILLEGAL_FUNCTION, 0},
      {"another device type", CTL_CODE(0x43, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS), 184, 184, 3,
       STATUS_ILLEGAL_FUNCTION, 0},
  };
  for (const Row& r : rows) {
    // Larger than the packet, so the 185-byte request stays inside memory that belongs to the
    // test.
    UCHAR block[200];
    std::memset(block, 0xEE, sizeof(block));
    CommandPacket p = Packet(MekGetVersion);
    p.Version = r.Version;
    // The result gets the same fill byte as the block, so a result written by the core would stand
    // out.
    p.Result = 0xEE;
    // Only the first 16 bytes are taken from the packet; from byte 16 on the block keeps 0xEE,
    // which lets the check below notice an answer written there.
    std::memcpy(block, &p, 16);
    ULONG n = 99;
    ULONG returned = 0;
    // Calls the I/O routine directly because the client's Send takes a CommandPacket, which is too
    // short for the 185-byte row.
    NTSTATUS s = WithoutLock([&] { return NtDeviceIoControl(c.File, r.Code, block, r.In, block, r.Out, &returned); });
    n = returned;
    EXPECT_EQ(r.Status, s) << r.What;
    EXPECT_EQ(r.Returned, n) << r.What;
    if (r.Returned == 0) {
      EXPECT_EQ(0xEE, block[16]) << r.What << ": the packet stays untouched";
      EXPECT_EQ(0xEE, block[6]) << r.What;
    }
  }
}

// Every code 0..100: the unassigned ones and drive-bound ones for a letter without a drive
// (or in lower case) leave result 0 and the payload as sent.
TEST_F(CommandsTest, UnassignedCodesAndMissingDrivesLeaveThePacketAlone) {
  // An administrator with write access, so no code here can be turned away for lack of rights.
  ControlClient c(&admin);
  // Both sets are kept by hand: a new command code has to be added here, and to driveBound as well
  // if it needs a drive.
  const std::set<USHORT> assigned = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17, 18, 19, 24, 25, 32, 33, 34, 35,
                                     36, 37, 38, 39, 40, 41, 48, 64, 65, 66, 80, 81, 82, 83, 84, 85, 86, 96, 97, 98, 99, 100};
  const std::set<USHORT> driveBound = {1,  2,  3,  4,  5,  24, 25, 33, 34, 35, 36, 37, 39, 40, 41,
                                       48, 64, 80, 81, 82, 83, 84, 85, 86, 98, 99};
  for (USHORT code = 0; code <= 100; ++code) {
    // Unassigned codes are tried without a letter and with the attached E:. Drive-bound codes are
    // tried without a letter, with F:, which has no drive, and with a lower-case e. The remaining
    // assigned codes get no letters and are skipped.
    std::vector<USHORT> letters;
    if (!assigned.count(code)) letters = {0, 'E'};
    if (driveBound.count(code)) letters = {0, 'F', 'e'};
    for (USHORT letter : letters) {
      CommandPacket p = Packet(code, letter);
      std::memset(&p.Payload, 0xA5, sizeof(p.Payload));
      // Starts at a value other than 0, so the expected 0 must have been written by the core.
      p.Result = 7;
      EXPECT_EQ(0, c.Run(&p)) << "code " << code << " letter " << letter;
      // ASSERT stops at the first changed byte instead of reporting the whole payload.
      for (UCHAR b : p.Payload.Bytes) ASSERT_EQ(0xA5, b) << "code " << code << " letter " << letter;
    }
  }
}

// Each command on drive E:, with the answer the table gives.
TEST_F(CommandsTest, EveryCommandAnswersOnAnAttachedDrive) {
  ControlClient c(&admin);
  // Taken once before the table runs; instance + 1 then serves as a stale or foreign media
  // instance, which the instance-bound commands must refuse.
  const ULONG instance = D->MediaInstanceCounter;
  struct Row {
    USHORT Code;
    std::function<void(CommandPacket&)> Fill;
    UCHAR Result;
    std::function<void(const CommandPacket&)> Check;
  };
  auto none = [](CommandPacket&) {};
  auto nothing = [](const CommandPacket&) {};
  // The rows run in order and share the drive's state, so they must not be reordered: each disable
  // is undone by its enable, the reservation is made, queried, released and queried again, and the
  // value 77 is set before it is read. The second auto-mount enable checks that the count stops at
  // 0 and does not go negative.
  const Row rows[] = {
      {MekGetVersion, none, 1, [](const CommandPacket& p) { EXPECT_EQ(50u, p.Payload.Word); }},
      {MekDisableAutoFlush, none, 1, [&](const CommandPacket&) { EXPECT_EQ(1u, D->AutoFlushDisableCount); }},
      {MekEnableAutoFlush, none, 1, [&](const CommandPacket&) { EXPECT_EQ(0u, D->AutoFlushDisableCount); }},
      {MekAbortAutoMount, none, 0, nothing},
      {MekDisableAutoMount, none, 1, [&](const CommandPacket&) { EXPECT_EQ(1, D->AutoMountDisableCount); }},
      {MekEnableAutoMount, none, 1, [&](const CommandPacket&) { EXPECT_EQ(0, D->AutoMountDisableCount); }},
      {MekEnableAutoMount, none, 1, [&](const CommandPacket&) { EXPECT_EQ(0, D->AutoMountDisableCount); }},
      {MekBlockEjectingMountedMedia, none, 1, [](const CommandPacket&) { EXPECT_TRUE(IsEjectBlocked()); }},
      {MekUnBlockEjectingMountedMedia, none, 1, [](const CommandPacket&) { EXPECT_FALSE(IsEjectBlocked()); }},
      {MekBlockEjectHeartbeat, none, 1, nothing},
      {MekGetCurrentConfigValues, none, 1, nothing},
      {MekSetUserConfigValues, [](CommandPacket& p) { GetCurrentConfigValues(&p.Payload.Config); }, 1, nothing},
      {MekGetFactoryConfigValues, none, 1, nothing},
      {MekGetExclusiveAccess, [](CommandPacket& p) { p.Payload.Exclusive.SubCode = 1; }, 1,
       [](const CommandPacket&) { EXPECT_EQ(1u, CommandSlots::ReserveMode); }},
      {MekGetExclusiveAccess, [](CommandPacket& p) { p.Payload.Exclusive.SubCode = 3; }, 1,
       [](const CommandPacket& p) {
         EXPECT_EQ(0u, p.Payload.Exclusive.Answer) << "the asker's own reservation";
         // The fake layer would report a row of x, so this name can only come from the core's own
         // record of the open that reserved.
         EXPECT_STREQ("Administrator", p.Payload.Exclusive.Owner) << "recorded as who reserved";
       }},
      {MekGetExclusiveAccess, [](CommandPacket& p) { p.Payload.Exclusive.SubCode = 2; }, 1,
       [](const CommandPacket&) { EXPECT_FALSE(CommandSlots::Reserved); }},
      {MekGetExclusiveAccess, [](CommandPacket& p) { p.Payload.Exclusive.SubCode = 3; }, 1,
       [](const CommandPacket& p) {
         EXPECT_EQ(0u, p.Payload.Exclusive.Answer);
         // After the release the core has no owner of its own to name, and the layer's 100
         // characters come through, shortened to leave room for the terminator.
         EXPECT_EQ(COMMAND_OWNER_SIZE - 1, std::strlen(p.Payload.Exclusive.Owner)) << "cut to the field";
       }},
      {MekGetExclusiveAccess, [](CommandPacket& p) { p.Payload.Exclusive.SubCode = 4; }, 0, nothing},
      {MekGetDriveMediaProfiles, none, 1, [](const CommandPacket& p) { EXPECT_EQ(0x600u, p.Payload.Word); }},
      {MekGetDriveCaps, none, 1, [](const CommandPacket& p) { EXPECT_EQ(0x600u, p.Payload.Word); }},
      {MekPnpDevice, none, 0, nothing},
      {MekGetConfigString, [](CommandPacket& p) { std::memset(p.Payload.ConfigString.Name, 'n', COMMAND_NAME_SIZE); }, 1,
       [](const CommandPacket& p) {
         // The name was sent without a terminator and the slot echoes what it was given, so one
         // character less than the field proves the core ended the string before passing it on.
         EXPECT_EQ(std::string(COMMAND_NAME_SIZE - 1, 'n'), p.Payload.ConfigString.Value) << "a name cut to its field";
       }},
      {MekSetConfigString, none, 0, nothing},
      {MekSetConfigValue, [](CommandPacket& p) { p.Payload.ConfigValue.Value = 77; }, 1, nothing},
      {MekGetConfigValue, [](CommandPacket& p) { p.Payload.ConfigValue.Default = 5; }, 1,
       [](const CommandPacket& p) { EXPECT_EQ(77u, p.Payload.ConfigValue.Value); }},
      {MekGetUserNotificationCode, none, 1,
       [](const CommandPacket& p) {
         EXPECT_EQ(0, p.Payload.Half);
         // The packet went out with the letter E, so this 0 is part of the answer.
         EXPECT_EQ(0, p.Letter);
       }},
      {MekGetDriveStatus2, none, 1,
       [&](const CommandPacket& p) { EXPECT_EQ(instance, WordAt(p, 32)); }},
      {MekGetTVLFileSystemInformation, none, 0, nothing},
      {MekSetDisableMountMask, none, 1, [](const CommandPacket&) { EXPECT_TRUE(IsMountDisabled('E')); }},
      {MekClearDisableMountMask, none, 1, [](const CommandPacket&) { EXPECT_FALSE(IsMountDisabled('E')); }},
      {MekGetFormatCaps, none, 0, nothing},
      {MekGetFormatName, none, 0, nothing},
      {MekGetFileSystemStatus, none, 1, nothing},
      {MekGetAppendAddress, [&](CommandPacket& p) { p.Payload.Instance.MediaInstance = instance + 1; }, 0, nothing},
      {MekGetMediaInfo, none, 1,
       [](const CommandPacket& p) { EXPECT_LT(std::strlen(p.Payload.MediaInfo.Label), COMMAND_MEDIA_LABEL_SIZE); }},
      {MekSetMediaInfo, [](CommandPacket& p) { std::memset(p.Payload.MediaLabel, 'L', COMMAND_MEDIA_LABEL_SIZE); }, 0,
       nothing},
      {MekGetMediaMetrics, [&](CommandPacket& p) { p.Payload.Instance.MediaInstance = instance; }, 1,
       [](const CommandPacket& p) { EXPECT_EQ(2048u, p.Payload.Metrics.BlockSize); }},
      {MekGetMediaMetrics, [&](CommandPacket& p) { p.Payload.Instance.MediaInstance = instance + 1; }, 0, nothing},
      {MekGetDriveProgress, none, 1, nothing},
      {MekGetFrameBlocks, [&](CommandPacket& p) { p.Payload.Instance.MediaInstance = instance; }, 1, nothing},
      {MekGetFrameBlocks, [&](CommandPacket& p) { p.Payload.Instance.MediaInstance = instance + 1; }, 0, nothing},
      {MekGetMediaStats, none, 1, [](const CommandPacket& p) { EXPECT_EQ(0u, p.Payload.Stats.Capacity); }},
  };
  for (const Row& r : rows) {
    // Every row gets a new packet, so nothing carries over between rows except the state of the
    // core and the drive.
    CommandPacket p = Packet(r.Code, 'E');
    r.Fill(p);
    EXPECT_EQ(r.Result, c.Run(&p)) << "command " << r.Code;
    r.Check(p);
  }
}

// Operations and callbacks through the packet: started, watched, waited for and freed.
TEST_F(CommandsTest, OperationsAndCallbacksRunThroughPackets) {
  Enable();
  ControlClient c(&admin);
  CommandPacket start = Packet(ZEVOperationStartNoData, 'E');
  start.Payload.Start.Type = OP_FLUSH;
  std::memset(start.Payload.Start.Label, 'l', COMMAND_OPERATION_LABEL_SIZE);  // unterminated
  ASSERT_EQ(1, c.Run(&start));
  // The handle is 32 bits wide but is answered in a 64-bit field. A handle of 0x80000001, for
  // instance, would come back as 0xFFFFFFFF80000001.
  const ULONG op = static_cast<ULONG>(start.Payload.Wide);
  EXPECT_EQ(static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(op))), start.Payload.Wide)
      << "sign-extended";

  CommandPacket watch = Packet(MekRegisterCallback);
  watch.Payload.Callback.Kind = CallbackKindOpStatus;
  watch.Payload.Callback.Watch.OperationHandle = op;
  ASSERT_EQ(1, c.Run(&watch));
  // The new callback's handle is returned in the payload's first word, over the registration that
  // was sent.
  const ULONG callback = watch.Payload.Word;

  CommandPacket wait = Packet(MekWaitCallback);
  wait.Payload.Word = callback;
  // Run gives up the system lock while it waits; otherwise the core could not carry out the flush
  // that ends the wait.
  EXPECT_EQ(1, c.Run(&wait)) << "the flush changed the operation's status";

  // The callback reports a change, which need not be the last one, so the final state is read only
  // once the operation is done.
  EXPECT_TRUE(WaitInCore([&] { return IsOperationDone(op); }, "the flush to finish"));
  CommandPacket status = Packet(ZEVOperationStatus);
  status.Payload.Word = op;
  ASSERT_EQ(1, c.Run(&status));
  EXPECT_EQ(OPSTATE_FINISHED, status.Payload.Operation.State);
  EXPECT_EQ(RESULT_SUCCESS, status.Payload.Operation.Result);
  EXPECT_EQ(1u, fake.Flushes);

  // The order matters: the cancel succeeds and gives up the handle, and asking for its record
  // afterwards must then fail.
  for (USHORT code : {MekCancelCallback, MekGetCallbackRecord}) {
    CommandPacket p = Packet(code);
    p.Payload.Word = callback;
    EXPECT_EQ(code == MekCancelCallback ? 1 : 0, c.Run(&p)) << code;
  }
  CommandPacket free = Packet(ZEVOperationFree);
  free.Payload.Word = op;
  EXPECT_EQ(1, c.Run(&free));
  // The handle is written again because the answer to the first free may have replaced it.
  free.Payload.Word = op;
  EXPECT_EQ(0, c.Run(&free)) << "freed once";
  // No operation may be left in the table after the free.
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles));
}

// The data block of command 98 is read from the caller's own memory, checked and copied.
TEST_F(CommandsTest, OperationDataIsCopiedFromTheCallerOrRefused) {
  Enable();
  ControlClient c(&admin);
  // Lies in this process, whose id the test's callers carry, so the core can read the block as the
  // caller's memory.
  static UCHAR data[16] = {1, 2, 3, 4};
  // The wrapping block starts at 0xFFFFFFFFFFFFFFFB, so adding 16 gives 0xB, and a plain
  // end-of-range comparison would accept it. The block over the limit has a good address, so its
  // length alone must get it refused.
  struct Row {
    const char* What;
    ULONGLONG Address;
    ULONG Length;
    UCHAR Result;
  } rows[] = {
      {"the caller's block", reinterpret_cast<ULONG_PTR>(data), sizeof(data), 1},
      {"an address outside the caller", 0x10, 16, 0},
      {"a block that wraps", ~0ull - 4, 16, 0},
      {"a block above the limit", reinterpret_cast<ULONG_PTR>(data), OPERATION_DATA_LIMIT + 1, 0},
  };
  for (const Row& r : rows) {
    CommandPacket p = Packet(ZEVOperationStart, 'E');
    p.Payload.Start.Type = OP_REWIND;
    p.Payload.Start.DataLength = r.Length;
    p.Payload.Start.DataAddress = r.Address;
    EXPECT_EQ(r.Result, c.Run(&p)) << r.What;
    // The handle is read on failure too, since a refused start has to answer 0 and not leave part
    // of the request in the field.
    const ULONG handle = static_cast<ULONG>(p.Payload.Wide);
    if (!r.Result) {
      EXPECT_EQ(0u, handle) << r.What;
      continue;
    }
    // Looks at the core's record directly; it stays valid here because the client that owns the
    // operation is still open and does not free it.
    OperationRecord* record = LookupOperation(handle);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(sizeof(data), record->DataLength);
    EXPECT_EQ(0, std::memcmp(data, record->Data, sizeof(data)));
    // With its own copy the core does not depend on the caller's buffer after the request returns.
    EXPECT_NE(static_cast<PVOID>(data), record->Data) << "the core's own copy";
  }
}

// Queries are open to everyone; changes need write access and an administrator or the system.
TEST_F(CommandsTest, OnlyAdministratorsWithWriteAccessChangeState) {
  // Each of the first two clients lacks exactly one requirement: this one has write access but is
  // no administrator, the next is an administrator who opened for reading only.
  ControlClient ordinary(&user);
  ControlClient readOnly(&admin, FILE_GENERIC_READ);
  // Without a caller identity the open is made as the kernel's.
  ControlClient system(nullptr);
  ASSERT_EQ(STATUS_SUCCESS, ordinary.OpenStatus);
  ASSERT_EQ(STATUS_SUCCESS, readOnly.OpenStatus);
  // The right needed can depend on the sub-code: MekGetExclusiveAccess with 3 only asks, while
  // with 0 it reserves the drive.
  struct Row {
    USHORT Code;
    ULONG SubCode;
    bool Changes;
  } rows[] = {
      {MekGetVersion, 0, false},       {MekGetDriveStatus2, 0, false},  {MekGetCurrentConfigValues, 0, false},
      {MekGetExclusiveAccess, 3, false}, {ZEVOperationStatus, 0, false}, {MekDisableAutoFlush, 0, true},
      {MekSetUserConfigValues, 0, true}, {MekSetDisableMountMask, 0, true}, {MekGetExclusiveAccess, 0, true},
      {MekGetUserNotificationCode, 0, true}, {ZEVOperationStartNoData, 0, true}, {MekPnpDevice, 0, true},
  };
  for (const Row& r : rows) {
    for (ControlClient* c : {&ordinary, &readOnly}) {
      CommandPacket p = Packet(r.Code, 'E');
      p.Payload.Exclusive.SubCode = r.SubCode;
      ULONG n = 0;
      // Missing rights fail the whole request with no bytes returned, unlike a command the core
      // merely declines, which succeeds with result 0.
      EXPECT_EQ(r.Changes ? STATUS_ACCESS_DENIED : STATUS_SUCCESS, c->Send(&p, &n)) << r.Code;
      EXPECT_EQ(r.Changes ? 0u : COMMAND_PACKET_SIZE, n) << r.Code;
    }
    CommandPacket p = Packet(r.Code, 'E');
    p.Payload.Exclusive.SubCode = r.SubCode;
    // Only the request status is checked, because some of these commands, such as MekPnpDevice,
    // answer result 0 even when permitted.
    EXPECT_EQ(STATUS_SUCCESS, system.Send(&p)) << "a kernel caller, code " << r.Code;
  }
  // Three clients sent the disable command; a count of 1 shows the two refused ones had no effect.
  EXPECT_EQ(1u, D->AutoFlushDisableCount) << "only the kernel caller's command ran";
}

// Handles and reservations belong to the open that made them: no other open reaches them, and
// closing the open gives back what is left.
TEST_F(CommandsTest, HandlesBelongToTheirOpenAndGoWithIt) {
  Enable();
  // Held by pointer so the test can close this open midway while the other one stays.
  auto a = std::make_unique<ControlClient>(&admin);
  // Opened with the same identity as the first client, so what separates them is the open and not
  // the user.
  ControlClient b(&admin);
  CommandPacket start = Packet(ZEVOperationStartNoData, 'E');
  start.Payload.Start.Type = OP_REWIND;
  ASSERT_EQ(1, a->Run(&start));
  const ULONG op = start.Payload.Word;
  CommandPacket reg = Packet(MekRegisterCallback);
  reg.Payload.Callback.Kind = CallbackKindUserNotification;
  ASSERT_EQ(1, a->Run(&reg));
  const ULONG callback = reg.Payload.Word;
  CommandPacket reserve = Packet(MekGetExclusiveAccess, 'E');
  ASSERT_EQ(1, a->Run(&reserve));

  // Covers the commands that take a handle. MekWaitCallback must answer at once here, as blocking
  // on a foreign handle would hang the test.
  struct Row {
    USHORT Code;
    ULONG Handle;
  } rows[] = {{ZEVOperationStatus, op}, {ZEVOperationAbort, op}, {ZEVOperationFree, op},
              {MekGetCallbackRecord, callback}, {MekWaitCallback, callback}, {MekCancelCallback, callback}};
  for (const Row& r : rows) {
    CommandPacket p = Packet(r.Code);
    p.Payload.Word = r.Handle;
    EXPECT_EQ(0, b.Run(&p)) << "another open, code " << r.Code;
  }
  CommandPacket watchOther = Packet(MekRegisterCallback);
  watchOther.Payload.Callback.Kind = CallbackKindOpStatus;
  watchOther.Payload.Callback.Watch.OperationHandle = op;
  // Registering a watch is checked too, or a callback would be a way to follow an operation that
  // cannot be queried directly.
  EXPECT_EQ(0, b.Run(&watchOther)) << "another open's operation is not watched";

  CommandPacket foreign = Packet(MekGetExclusiveAccess, 'E');
  foreign.Payload.Exclusive.SubCode = EXCLUSIVE_IS_OWN;
  ASSERT_EQ(1, b.Run(&foreign));
  // The owner of the reservation gets 0 for the same question, as the command table checks.
  EXPECT_EQ(1u, foreign.Payload.Exclusive.Answer) << "held by another open";
  // The fake layer grants every reserve and release, so these zeros come from the core, which must
  // refuse before it calls the layer.
  for (ULONG subCode : {EXCLUSIVE_RESERVE, EXCLUSIVE_RESERVE_MODE1, EXCLUSIVE_RELEASE}) {
    CommandPacket take = Packet(MekGetExclusiveAccess, 'E');
    take.Payload.Exclusive.SubCode = subCode;
    EXPECT_EQ(0, b.Run(&take)) << "another open's reservation, sub-code " << subCode;
  }
  EXPECT_TRUE(CommandSlots::Reserved) << "not released by another open";

  a.reset();  // the handle closes
  // The close does not promise that the operation is gone on return, so the test waits until it is
  // both finished and removed from the table.
  EXPECT_TRUE(WaitInCore([&] { return IsOperationDone(op) && !LookupOperation(op); }, "the operation to go"));
  CallbackRecord r;
  // The callback was never cancelled by the program; closing its open has to do that.
  EXPECT_FALSE(GetCallbackRecord(callback, &r));
  EXPECT_FALSE(CommandSlots::Reserved) << "the reservation went with its open";
  EXPECT_EQ(0u, HandleTableFirstInUse(CallbackHandles));
}

// The automatic rewind lets the drive go, and with it the record of the program that held it:
// that program's close later leaves alone a reservation the system made since.
TEST_F(CommandsTest, AReservationTheRewindEndedLeavesNoRecord) {
  Enable();
  auto a = std::make_unique<ControlClient>(&admin);
  CommandPacket reserve = Packet(MekGetExclusiveAccess, 'E');
  ASSERT_EQ(1, a->Run(&reserve));
  D->AutoRewindInterval = 15000;
  ResetAutoFlush(T);
  // One second longer than the 15000 ms interval set above, so the automatic rewind has had time
  // to run.
  ThreadSleep(16000);
  ASSERT_FALSE(CommandSlots::Reserved) << "the rewind released the drive";
  // Made by the core directly and not through a packet, so it belongs to no open.
  ASSERT_TRUE(DriveReserve(T, 0)) << "the file system's own reservation";
  // If the rewind had left the old record in place, this close would release the drive a second
  // time.
  a.reset();
  // The text describes the failure, not the expected outcome.
  EXPECT_TRUE(CommandSlots::Reserved) << "the program's close ended the system's reservation";
  // Gives back the reservation made above, which no closing handle would release.
  DriveRelease(T);
}

// A program's wait on command 19 ends when its request is cancelled or its handle closes.
TEST_F(CommandsTest, AWaitEndsWhenCancelledOrWhenTheHandleCloses) {
  // The first round cancels the request and the second closes the handle under it.
  for (bool closeHandle : {false, true}) {
    ControlClient c(&admin);
    CommandPacket reg = Packet(MekRegisterCallback);
    reg.Payload.Callback.Kind = CallbackKindDriveStatus;
    reg.Payload.Callback.Letter = 'E';
    reg.Payload.Callback.Watch.Masks.Status3 = S3_USERDISABLED;  // never changes here
    ASSERT_EQ(1, c.Run(&reg));
    CommandPacket wait = Packet(MekWaitCallback);
    wait.Payload.Word = reg.Payload.Word;

    KEVENT done;
    // A notification event stays set once signalled, so it can be polled repeatedly without losing
    // the completion.
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // The request is built by hand because the client's Send would hold this thread until the wait
    // ended. The packet, event and status block are locals the request writes to, so they must
    // live until it completes.
    PIRP irp = WithoutLock([&] {
      return IoBuildDeviceIoControlRequest(IOCTL_ZEVIFS_COMMAND, IoGetRelatedDeviceObject(c.File), &wait,
                                           COMMAND_PACKET_SIZE, &wait, COMMAND_PACKET_SIZE, FALSE, &done, &iosb);
    });
    ASSERT_NE(nullptr, irp);
    // These three lines make the request look like one from the program that opened the file: its
    // identity, user mode, and the file object that ties the wait to its open. They must come
    // before IoCallDriver, which hands the request to the driver.
    irp->Tail.Overlay.Caller = c.File->Caller;
    irp->RequestorMode = UserMode;
    IoGetNextIrpStackLocation(irp)->FileObject = c.File;
    // Pending means the core has kept the request; from here only a status change, a cancel or the
    // close can complete it.
    ASSERT_EQ(STATUS_PENDING, WithoutLock([&] { return IoCallDriver(IoGetRelatedDeviceObject(c.File), irp); }));
    ThreadSleep(100);
    EXPECT_EQ(0, KeReadStateEvent(&done)) << "still waiting";
    if (closeHandle)
      c.Close();
    else
      WithoutLock([&] { return IoCancelIrp(irp); });
    EXPECT_TRUE(WaitInCore([&] { return KeReadStateEvent(&done) != 0; }, "the wait to end"));
    // A closed handle ends the wait normally, while a cancelled request reports STATUS_CANCELLED.
    EXPECT_EQ(closeHandle ? STATUS_SUCCESS : STATUS_CANCELLED, iosb.Status) << closeHandle;
    // Closes the client in the cancel round; after the other round File is already null and this
    // does nothing.
    c.Close();
    EXPECT_EQ(0u, HandleTableFirstInUse(CallbackHandles)) << "nothing left of the open";
  }
}

}  // namespace
