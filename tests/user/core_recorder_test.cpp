// The core's commands against the recorder E: of the test machine, as a program sends them
// through the host: every code with its answer and result byte, and a disc swapped in the
// drive without an empty drive in between. E: holds the machine's blank CD-RW, which no
// file system of the machine recognises.
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>
#include <fscore/wire/command_packet.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>

#include "core_packets.h"
#include "handle_closer.h"
#include "machine_environment.h"
#include "program_runs.h"

// The command codes.
using namespace core;

namespace {

using test::kRecorder;
using test::OpenCore;
using test::Send;

// A name of the drive's configuration that only this test uses.
constexpr char kConfigName[] = "CoreCommandTable";
constexpr char kConfigText[] = "written by the command table";
// Differs from the default of 1 that the read-back row passes, so a core that lost the stored
// value would answer 1 and fail against 4711.
constexpr ULONG kConfigNumber = 4711;
constexpr ULONG kNoInstance = 0xDEAD;  // a media instance the drive never had
constexpr auto kWaitLimit = std::chrono::seconds(10);
constexpr DWORD kStatusPollMs = 50;

// Sends a command that may block (command 19) and waits a bounded time for its answer; a wait
// that does not end is ended by closing the handle, which the core must honour.
DWORD SendBounded(HANDLE* Core, CommandPacket* P) {
  // The lambda reaches Core and P by reference from a second thread. Both ways out of this
  // function call get() first, so neither goes out of scope while the send still uses it.
  auto answer = std::async(std::launch::async, [&] { return Send(*Core, P); });
  if (answer.wait_for(kWaitLimit) == std::future_status::ready) return answer.get();
  ADD_FAILURE() << "command " << P->Command << " did not end; closing its handle";
  // The pending send can end only through this close. The new handle is stored through the
  // pointer, since the caller's later commands would otherwise go to a closed one.
  CloseHandle(*Core);
  *Core = OpenCore();
  // This get() has no time limit: it returns once the close has ended the send, and hands that
  // send's return value to the caller, which still compares it with the packet size.
  return answer.get();
}

// The result equals Size when the field holds no terminating zero, so a caller that expects it to
// be less than Size checks that the text is terminated.
ULONG WordOf(const char* Text, size_t Size) { return static_cast<ULONG>(strnlen(Text, Size)); }

// Every command code on E:, in an order where each finds what the ones before it left: the
// answer and result byte the core gives, and the fields where they matter.
TEST(CoreOnTheRecorder, EveryCommandAnswersAsItsTableSays) {
  test::Closer closer{OpenCore()};
  // A reference, not a copy: when SendBounded replaces the handle, closer and the checks that
  // captured core see the new one as well.
  HANDLE& core = closer.Handle;
  ASSERT_NE(INVALID_HANDLE_VALUE, core) << GetLastError();
  DriveStatus before{};
  ASSERT_TRUE(test::DriveStatusOf(core, kRecorder, &before));
  ASSERT_TRUE(before.Status1 & S1_MEDIAPRESENT) << "the machine's disc is in E:";
  // The rows for status, metrics and frame blocks compare against this value, so no row may do
  // anything that makes the core count a new medium.
  const ULONG instance = before.MediaInstance;
  // These variables carry answers from one row to later ones: a Check stores them and a later Fill
  // or Check reads them. The lambdas capture them by reference, because they are still empty while
  // the table is being built.
  ConfigValues config{};
  ULONG operation = 0, callback = 0, caps = 0;
  std::string label;

  // Fill completes the packet just before it is sent, Result is the expected result byte and Check
  // inspects the returned packet. Check also runs when the result byte was wrong, so it must cope
  // with a refused command's packet.
  struct Row {
    const char* What;
    USHORT Code;
    std::function<void(CommandPacket&)> Fill;
    UCHAR Result;
    std::function<void(const CommandPacket&)> Check;
  };
  const auto none = [](CommandPacket&) {};
  const auto nothing = [](const CommandPacket&) {};
  // Whether the drive's Status3 has the bit, after the command.
  const auto status3Has = [&](ULONG Bit, bool Set) {
    // Bit and Set are copied because they are parameters of the outer call and are gone when the
    // check runs. The handle is captured by reference, so a replaced one is followed.
    return [&core, Bit, Set](const CommandPacket&) {
      DriveStatus s{};
      // A failed ASSERT inside a lambda returns from the lambda alone, so the table goes on with
      // its next row.
      ASSERT_TRUE(test::DriveStatusOf(core, kRecorder, &s));
      EXPECT_EQ(Set, (s.Status3 & Bit) != 0) << "Status3 " << std::hex << s.Status3;
    };
  };
  const auto reservation = [](ULONG SubCode) {
    return [SubCode](CommandPacket& p) { p.Payload.Exclusive.SubCode = SubCode; };
  };
  // Copies the instance while the table is built, which works because instance is already known by
  // then. An operation or callback handle is not, so the two lambdas below read theirs when the
  // row runs.
  const auto withInstance = [&](ULONG Instance) {
    return [Instance](CommandPacket& p) { p.Payload.Instance.MediaInstance = Instance; };
  };
  const auto withOperation = [&](CommandPacket& p) { p.Payload.Word = operation; };
  const auto withCallback = [&](CommandPacket& p) { p.Payload.Word = callback; };
  const auto named = [](CommandPacket& p) { std::strcpy(p.Payload.ConfigValue.Name, kConfigName); };
  const auto startFlush = [](CommandPacket& p) {
    p.Payload.Start.Type = OP_FLUSH;
    p.Payload.Start.MediaInstance = 0;
  };

  // Order matters here. The configuration is read before it is set and compared, the reservation
  // is taken before it is queried and released, and the flush must have ended before the callback,
  // abort and free rows use its handle. A new row belongs where the state it needs already exists.
  const Row rows[] = {
      {"version", MekGetVersion, none, 1, [](const CommandPacket& p) { EXPECT_EQ(50u, p.Payload.Word); }},
      {"auto-flush off", MekDisableAutoFlush, none, 1, status3Has(S3_AUTOFLUSHDISABLED, true)},
      {"auto-flush on", MekEnableAutoFlush, none, 1, status3Has(S3_AUTOFLUSHDISABLED, false)},
      {"no automatic mount pending to abort", MekAbortAutoMount, none, 0, nothing},
      {"auto-mount off", MekDisableAutoMount, none, 1, status3Has(S3_AUTOMOUNTDISABLED, true)},
      {"auto-mount on", MekEnableAutoMount, none, 1, status3Has(S3_AUTOMOUNTDISABLED, false)},
      {"eject of mounted media blocked", MekBlockEjectingMountedMedia, none, 1, nothing},
      {"and allowed again", MekUnBlockEjectingMountedMedia, none, 1, nothing},
      {"heartbeat", MekBlockEjectHeartbeat, none, 1, nothing},
      {"current configuration", MekGetCurrentConfigValues, none, 1,
       [&](const CommandPacket& p) { config = p.Payload.Config; }},
      {"the same configuration set", MekSetUserConfigValues, [&](CommandPacket& p) { p.Payload.Config = config; }, 1,
       nothing},
      {"configuration unchanged", MekGetCurrentConfigValues, none, 1,
       [&](const CommandPacket& p) { EXPECT_EQ(0, std::memcmp(&config, &p.Payload.Config, sizeof(config))); }},
      {"factory configuration", MekGetFactoryConfigValues, none, 1, nothing},
      {"reserve", MekGetExclusiveAccess, reservation(EXCLUSIVE_RESERVE), 1, nothing},
      {"who holds it", MekGetExclusiveAccess, reservation(EXCLUSIVE_IS_OWN), 1,
       [](const CommandPacket& p) {
         // Zero is also the answer once the reservation is released, as the row after the release
         // shows. The owner's name is therefore what proves here that the reservation was taken.
         EXPECT_EQ(0u, p.Payload.Exclusive.Answer) << "the asker's own reservation";
         EXPECT_EQ("Administrator", std::string(p.Payload.Exclusive.Owner,
                                                strnlen(p.Payload.Exclusive.Owner, COMMAND_OWNER_SIZE)));
       }},
      {"release", MekGetExclusiveAccess, reservation(EXCLUSIVE_RELEASE), 1, nothing},
      {"free again", MekGetExclusiveAccess, reservation(EXCLUSIVE_IS_OWN), 1,
       [](const CommandPacket& p) { EXPECT_EQ(0u, p.Payload.Exclusive.Answer); }},
      {"an unknown reservation sub-code", MekGetExclusiveAccess, reservation(4), 0, nothing},
      {"media profiles", MekGetDriveMediaProfiles, none, 1,
       [&](const CommandPacket& p) {
         // Kept for the next row, where a different command must return the identical word.
         caps = p.Payload.Word;
         EXPECT_NE(0u, caps) << "a recorder can do something";
       }},
      {"capabilities, the same word", MekGetDriveCaps, none, 1,
       [&](const CommandPacket& p) { EXPECT_EQ(caps, p.Payload.Word); }},
      {"a rescan, which answers nothing", MekPnpDevice, none, 0, nothing},
      {"a configuration text set", MekSetConfigString,
       [&](CommandPacket& p) {
         // The name is written through the ConfigValue view and the text below through
         // ConfigString, so the row relies on both views keeping the name in the same place.
         named(p);
         std::strcpy(p.Payload.ConfigString.Value, kConfigText);
       },
       1, nothing},
      {"and read back", MekGetConfigString, named, 1,
       [](const CommandPacket& p) {
         EXPECT_EQ(kConfigText, std::string(p.Payload.ConfigString.Value,
                                            strnlen(p.Payload.ConfigString.Value, COMMAND_CONFIG_TEXT_SIZE)));
       }},
      {"a configuration number set", MekSetConfigValue,
       [&](CommandPacket& p) {
         named(p);
         p.Payload.ConfigValue.Value = kConfigNumber;
       },
       1, nothing},
      {"and read back", MekGetConfigValue,
       [&](CommandPacket& p) {
         named(p);
         p.Payload.ConfigValue.Default = 1;
       },
       1, [](const CommandPacket& p) { EXPECT_EQ(kConfigNumber, p.Payload.ConfigValue.Value); }},
      {"a number never set gives its default", MekGetConfigValue,
       [](CommandPacket& p) {
         // This name must stay unused by any row that sets a number, since a stored value would
         // come back in place of the default 17.
         std::strcpy(p.Payload.ConfigValue.Name, "CoreCommandTableUnset");
         p.Payload.ConfigValue.Default = 17;
       },
       1, [](const CommandPacket& p) { EXPECT_EQ(17u, p.Payload.ConfigValue.Value); }},
      {"a notification taken", MekGetUserNotificationCode, none, 1,
       [](const CommandPacket& p) { EXPECT_EQ(p.Payload.Half == 0, p.Letter == 0) << "a code comes with its drive"; }},
      {"status", MekGetDriveStatus2, none, 1,
       [&](const CommandPacket& p) {
         // Masking first means both bits must be set while other status bits may have any value.
         // Without the mask, an unrelated bit would fail the comparison.
         EXPECT_EQ(S1_ENABLED | S1_MEDIAPRESENT, p.Payload.Status.Status1 & (S1_ENABLED | S1_MEDIAPRESENT));
         EXPECT_TRUE(p.Payload.Status.Status1 & S1_OPTICAL_CD) << "a CD-RW";
         // The same instance as before the table ran: neither the switches, the rescan nor the
         // configuration rows may pass for a change of medium.
         EXPECT_EQ(instance, p.Payload.Status.MediaInstance);
       }},
      {"no file system recognised", MekGetTVLFileSystemInformation, none, 0, nothing},
      {"mounting disabled for the letter", MekSetDisableMountMask, none, 1, nothing},
      {"and enabled again", MekClearDisableMountMask, none, 1, nothing},
      // The rewritable UDF formatter answers for the blank CD-RW: it can format it, quickly or
      // physically.
      {"format capabilities", MekGetFormatCaps, none, 1,
       [](const CommandPacket& p) {
         // Compared without a mask, so the three bits must be set and no other capability may be
         // reported.
         EXPECT_EQ(FORMATCAPS_FORMATTABLE | FORMATCAPS_PHYSFORMATTABLE | FORMATCAPS_FILTERCOMP, p.Payload.Word);
       }},
      {"the format name at index 0", MekGetFormatName, none, 1,
       [](const CommandPacket& p) {
         EXPECT_EQ("UDF", std::string(p.Payload.FormatName, strnlen(p.Payload.FormatName, COMMAND_FORMAT_NAME_SIZE)));
       }},
      {"file-system status", MekGetFileSystemStatus, none, 1,
       [](const CommandPacket& p) {
         // Clears the two flags that may come and go and requires the rest to be zero: either flag
         // alone passes, any further bit fails.
         EXPECT_EQ(0u, p.Payload.Wide & ~(FSSTATUS_REFRESH_PENDING | FSSTATUS_WRITE_LOCKED_OUT));
       }},
      {"append address of another medium", MekGetAppendAddress, withInstance(kNoInstance), 0, nothing},
      {"media information", MekGetMediaInfo, none, 1,
       [&](const CommandPacket& p) {
         EXPECT_LT(WordOf(p.Payload.MediaInfo.Label, COMMAND_MEDIA_LABEL_SIZE), COMMAND_MEDIA_LABEL_SIZE);
         EXPECT_LT(WordOf(p.Payload.MediaInfo.FormatName, COMMAND_FORMAT_NAME_SIZE), COMMAND_FORMAT_NAME_SIZE);
         // Kept for the row after the refused label: reading this same text again shows that the
         // refusal changed nothing.
         label = p.Payload.MediaInfo.Label;
       }},
      {"a label for a disc without a volume", MekSetMediaInfo,
       [](CommandPacket& p) { std::strcpy(p.Payload.MediaLabel, "NOT WRITTEN"); }, 0, nothing},
      {"the label as it was", MekGetMediaInfo, none, 1,
       [&](const CommandPacket& p) { EXPECT_EQ(label, p.Payload.MediaInfo.Label); }},
      {"metrics of this medium", MekGetMediaMetrics, withInstance(instance), 1, nothing},
      {"metrics of another medium", MekGetMediaMetrics, withInstance(kNoInstance), 0, nothing},
      {"progress", MekGetDriveProgress, none, 1, nothing},
      {"frame blocks of this medium", MekGetFrameBlocks, withInstance(instance), 1, nothing},
      {"frame blocks of another medium", MekGetFrameBlocks, withInstance(kNoInstance), 0, nothing},
      {"statistics", MekGetMediaStats, none, 1, nothing},
      {"a flush started", ZEVOperationStartNoData, startFlush, 1,
       [&](const CommandPacket& p) {
         // The handle is returned in Wide but sent back in Word by withOperation, hence the
         // narrowing to ULONG. The later rows on this flush depend on it.
         operation = static_cast<ULONG>(p.Payload.Wide);
         EXPECT_NE(0u, operation);
       }},
      {"the flush watched until it ends", ZEVOperationStatus, withOperation, 1,
       [&](const CommandPacket&) {
         OperationStatus status{};
         // The row's own command asks for the status once; this call does the waiting. The rows
         // below count on an ended flush, as the callback is expected to be fired as soon as it is
         // registered.
         EXPECT_TRUE(test::OperationFinishes(core, operation, &status));
       }},
      {"a callback on the flush", MekRegisterCallback,
       [&](CommandPacket& p) {
         p.Payload.Callback.Kind = CallbackKindOpStatus;
         p.Payload.Callback.Watch.OperationHandle = operation;
       },
       1, [&](const CommandPacket& p) { callback = p.Payload.Word; }},
      {"its record, fired at once", MekGetCallbackRecord, withCallback, 1,
       [](const CommandPacket& p) {
         EXPECT_EQ(CallbackKindOpStatus, p.Payload.Callback.Kind);
         // The next row waits on this callback, so it has to be fired already for that wait to end
         // without another event.
         EXPECT_TRUE(p.Payload.Callback.Fired) << "the flush ended before";
       }},
      {"a wait on it", MekWaitCallback, withCallback, 1, nothing},
      {"its cancel", MekCancelCallback, withCallback, 1, nothing},
      {"no record after the cancel", MekGetCallbackRecord, withCallback, 0, nothing},
      {"an abort of the ended flush, a valid handle", ZEVOperationAbort, withOperation, 1, nothing},
      {"its free", ZEVOperationFree, withOperation, 1, nothing},
      {"freed once", ZEVOperationFree, withOperation, 0, nothing},
      {"a freed operation's status", ZEVOperationStatus, withOperation, 0, nothing},
      {"a freed operation's abort", ZEVOperationAbort, withOperation, 0, nothing},
      {"a flush with a data block", ZEVOperationStart,
       [&](CommandPacket& p) {
         // Static because the packet carries only the address: the send happens after this lambda
         // has returned, when a local array would no longer exist. The first byte is 1 and the
         // other 63 are zero.
         static UCHAR data[64] = {1};
         startFlush(p);
         p.Payload.Start.DataLength = sizeof(data);
         p.Payload.Start.DataAddress = reinterpret_cast<ULONG_PTR>(data);
       },
       1, [&](const CommandPacket& p) { operation = static_cast<ULONG>(p.Payload.Wide); }},
      {"its free once ended", ZEVOperationFree,
       [&](CommandPacket& p) {
         // The wait sits in Fill, so the flush has ended before the free is sent. By now operation
         // holds the second flush's handle, stored by the row above.
         OperationStatus status{};
         EXPECT_TRUE(test::OperationFinishes(core, operation, &status));
         withOperation(p);
       },
       1, nothing},
  };
  std::set<USHORT> seen;
  for (const Row& r : rows) {
    CommandPacket p = Packet(r.Code, kRecorder);
    r.Fill(p);
    // A refused command still returns a whole packet and shows its refusal in Result. A different
    // size means the exchange itself failed, and the test stops there.
    ASSERT_EQ(COMMAND_PACKET_SIZE, SendBounded(&core, &p)) << r.What;
    EXPECT_EQ(r.Result, p.Result) << r.What << " (command " << r.Code << ")";
    r.Check(p);
    seen.insert(r.Code);
  }
  // The codes no command has leave the packet as it was sent.
  for (USHORT code = 0; code <= ZEVOperationStatus; ++code) {
    // Codes up to ZEVOperationStatus without a row above are taken to be unknown, so a command
    // added in that range needs a row or it fails here.
    if (seen.count(code)) continue;
    CommandPacket p = Packet(code, kRecorder);
    // A nonzero pattern, so that a payload the core cleared shows up as well as one it filled in.
    std::memset(&p.Payload, 0x5A, sizeof(p.Payload));
    ASSERT_EQ(COMMAND_PACKET_SIZE, Send(core, &p)) << code;
    EXPECT_EQ(0, p.Result) << code;
    for (UCHAR b : p.Payload.Bytes) ASSERT_EQ(0x5A, b) << code;
  }
}

// The operator puts another disc in E: in the place of the machine's own, with no empty drive
// in between, and later the machine's disc again: each time the core tells of a new medium (its
// status words follow, the media instance moves on, a program watching the medium's presence is
// told) and serves nothing of the medium that went.
TEST(CoreOnTheRecorder, ADiscSwappedInTheDriveIsANewMedium) {
  test::Closer core{OpenCore()};
  ASSERT_NE(INVALID_HANDLE_VALUE, core.Handle) << GetLastError();
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine();
  // The other disc is a new one each time the test runs.
  const std::filesystem::path media = std::filesystem::path(test::TestMachine()) / "media";
  // With an error_code, remove does not throw. A file that is not there is no error either, so the
  // first run on a machine passes too.
  std::error_code ignored;
  std::filesystem::remove(media / "core-swap.img", ignored);
  std::filesystem::remove(media / "core-swap.state", ignored);
  // Insert is the tail of the host's command line. Kind is the Status1 bit that must be clear
  // before the swap and set after it: DVD while the CD is still in, then CD while the DVD is in.
  const struct {
    const char* Insert;
    ULONGLONG Kind;
  } discs[] = {{"core-swap.img --new DVD+RW", S1_OPTICAL_DVD}, {"E.img", S1_OPTICAL_CD}};
  // Each disc goes in, the machine's own last, whatever became of the one before.
  for (const auto& disc : discs) {
    DriveStatus before{};
    // The loop uses EXPECT throughout, because an ASSERT would leave the test before the second
    // pass and the drive would keep the DVD for the tests that follow.
    EXPECT_TRUE(test::DriveStatusOf(core.Handle, kRecorder, &before)) << disc.Insert;
    EXPECT_FALSE(before.Status1 & disc.Kind) << disc.Insert << ": another kind of disc before";
    CommandPacket watch = Packet(MekRegisterCallback);
    watch.Payload.Callback.Kind = CallbackKindDriveStatus;
    watch.Payload.Callback.Letter = kRecorder;
    watch.Payload.Callback.Watch.Masks.Status1Low = static_cast<ULONG>(S1_MEDIAPRESENT);
    // The 64-bit Status1 is split into two 32-bit halves: 0x0000000100000002 would give 2 as the
    // low half and 1 as the high half. The snapshot is the state from before the insert, and the
    // watch is registered first so that the change cannot come too early for it.
    watch.Payload.Callback.Snapshot.Status.Status1Low = static_cast<ULONG>(before.Status1);
    watch.Payload.Callback.Snapshot.Status.Status1High = static_cast<ULONG>(before.Status1 >> 32);
    watch.Payload.Callback.Snapshot.Status.Status2 = before.Status2;
    watch.Payload.Callback.Snapshot.Status.Status3 = before.Status3;
    EXPECT_EQ(COMMAND_PACKET_SIZE, Send(core.Handle, &watch));
    EXPECT_EQ(1, watch.Result) << disc.Insert;
    const ULONG callback = watch.Payload.Word;

    EXPECT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " insert E: " + disc.Insert)) << disc.Insert;
    DriveStatus after{};
    EXPECT_TRUE(WaitUntil(
        [&] {
          // The kind bit tells the new disc from the old one, for which the presence bit alone
          // would already be true. Each poll writes to after, so the comparison below uses the
          // status that ended the wait.
          return test::DriveStatusOf(core.Handle, kRecorder, &after) && (after.Status1 & disc.Kind) &&
                 (after.Status1 & S1_MEDIAPRESENT) && !(after.Status3 & test::kDriveUnsettled);
        },
        "the core to see the new disc", [] { Sleep(kStatusPollMs); }))
        << disc.Insert;
    EXPECT_NE(before.MediaInstance, after.MediaInstance) << disc.Insert << ": another medium";
    CommandPacket stale = Packet(MekGetMediaMetrics, kRecorder);
    // Asks with the instance of the disc that left; the packet must come back whole but refused.
    stale.Payload.Instance.MediaInstance = before.MediaInstance;
    EXPECT_EQ(COMMAND_PACKET_SIZE, Send(core.Handle, &stale));
    EXPECT_EQ(0, stale.Result) << disc.Insert << ": nothing of the medium that went";
    CommandPacket record = Packet(MekGetCallbackRecord);
    record.Payload.Word = callback;
    EXPECT_EQ(COMMAND_PACKET_SIZE, Send(core.Handle, &record));
    // A disc is in the drive at both ends of the swap, so the presence bit looks the same before
    // and after. The fired record is what shows that the change between them was reported.
    EXPECT_TRUE(record.Result && record.Payload.Callback.Fired) << disc.Insert << ": the watcher told";
    CommandPacket cancel = Packet(MekCancelCallback);
    cancel.Payload.Word = callback;
    Send(core.Handle, &cancel);
  }
  EXPECT_TRUE(test::RecorderSettles("the machine's own disc to settle again"));
}

// The operator puts the disc back at once after the core ejected it, before any poll of the
// drive has seen the tray empty: the core sees it in the drive again at the drive's next polls,
// each time.
TEST(CoreOnTheRecorder, ADiscPutBackRightAfterAnEjectIsSeen) {
  // Whether an insert beats the next poll is a matter of timing, so the sequence is repeated to
  // give a lost arrival many chances to show.
  constexpr int kRounds = 20;
  // A few of the class's one-second polls; a lost arrival stays lost far longer.
  constexpr auto kSeenWithin = std::chrono::seconds(5);
  test::Closer core{OpenCore()};
  ASSERT_NE(INVALID_HANDLE_VALUE, core.Handle) << GetLastError();
  const std::string insert = std::string(MACHINE_HOST_PATH) + " --machine " + test::TestMachine() + " insert E: E.img";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The previous round ends as soon as the disc is seen, possibly before the drive has settled,
    // so the next eject waits for that here.
    ASSERT_TRUE(WaitUntil([&] { return test::DriveAtRest(core.Handle, kRecorder); }, "the drive at rest",
                          [] { Sleep(kStatusPollMs); }));
    CommandPacket eject = Packet(ZEVOperationStartNoData, kRecorder);
    eject.Payload.Start.Type = OP_UNMOUNT;
    eject.Payload.Start.Flags = OPFLAG_UNMOUNT_EJECT;
    ASSERT_EQ(COMMAND_PACKET_SIZE, Send(core.Handle, &eject));
    ASSERT_EQ(1, eject.Result);
    OperationStatus ejected{};
    ASSERT_TRUE(test::OperationFinishes(core.Handle, static_cast<ULONG>(eject.Payload.Wide), &ejected));
    // The operation is freed after it has ended; without this, each of the 20 rounds would leave
    // one behind.
    CommandPacket release = Packet(ZEVOperationFree);
    release.Payload.Word = static_cast<ULONG>(eject.Payload.Wide);
    Send(core.Handle, &release);
    // The status follows the eject's end once the drive's answer is in (under load, a moment
    // later).
    ASSERT_TRUE(WaitUntil(
        [&] {
          DriveStatus empty{};
          // The empty drive has to be seen before the insert. Otherwise the presence bit left from
          // before the eject would satisfy the last wait at once and prove nothing.
          return test::DriveStatusOf(core.Handle, kRecorder, &empty) && !(empty.Status1 & S1_MEDIAPRESENT);
        },
        "the eject to take the disc out", [] { Sleep(kStatusPollMs); }, kSeenWithin));

    ASSERT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, insert));
    // EXPECT lets the remaining rounds run, and the trace names the round that failed.
    EXPECT_TRUE(WaitUntil(
        [&] {
          DriveStatus s{};
          return test::DriveStatusOf(core.Handle, kRecorder, &s) && (s.Status1 & S1_MEDIAPRESENT);
        },
        "the core to see the disc put back", [] { Sleep(kStatusPollMs); }, kSeenWithin));
  }
  EXPECT_TRUE(test::RecorderSettles("the machine's own disc to settle again"));
}

}  // namespace
