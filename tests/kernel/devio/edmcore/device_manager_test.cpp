// The device manager on a machine with several drives: what it finds, opening and closing,
// requests through the engine, bad handles, and drives that come and go.
#include <cstring>
#include <thread>
#include <vector>

#include "requests/dispatcher.h"
#include <nt/testhooks.h>
#include <storage/recorder.h>

#include "device_manager_machine.h"
#include "edmcore_data.h"

namespace {

constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint32_t kHungMs = 45000;  // longer than the manager waits for an answer
constexpr UCHAR kRecorderE = 1, kRecorderF = 2, kCdRom = 3, kDisk = 4, kTape = 5;

TEST_F(DeviceManagerMachine, FindsEveryServedDriveWithItsClassAndLetter) {
  ASSERT_EQ(5u, EdmGetNumDevices());
  EXPECT_EQ(50u, EdmGetVersion());
  const struct {
    UCHAR Target;
    UCHAR Class;
    ULONG Letter;
  } kDrives[] = {{kRecorderE, DEVCLASS_CDROM, 'E'}, {kRecorderF, DEVCLASS_CDROM, 'F'},
                 {kCdRom, DEVCLASS_CDROM, 'G'},    {kDisk, DEVCLASS_DISK, 'H'},
                 {kTape, DEVCLASS_TAPE, 0}};
  for (const auto& d : kDrives) {
    SCOPED_TRACE(int(d.Target));
    EDM_HANDLE h = DeviceAt(d.Target);
    ASSERT_NE(nullptr, h);
    DRIVER_CONFIG c;
    ASSERT_EQ(EDM_SUCCESS, EdmGetDeviceConfig(h, &c));
    EXPECT_EQ(d.Class, c.DeviceClass);
    EXPECT_EQ(1u, EdmGetProperty(h, "DevicePresent"));
    EXPECT_EQ(d.Letter, EdmGetProperty(h, "DriveLetter"));
    // Every device has its section, and the section names the device.
    char make[16];
    EXPECT_EQ(3u, EdmGetConfigString(h, "MakeName", "", make, sizeof(make)));
    EXPECT_STREQ("ZEV", make);
    EXPECT_EQ(c.TargetId, EdmGetConfigValue(h, "Addr", 0xFF));
  }
  // The two identical recorders are two devices, told apart by their address.
  EXPECT_NE(DeviceAt(kRecorderE), DeviceAt(kRecorderF));
  EXPECT_EQ(1u, EdmGetConfigValue(DeviceAt(kRecorderE), "Writable Device", 0));
  EXPECT_EQ(nullptr, EdmGetDeviceHandle(EdmGetNumDevices()));
}

TEST_F(DeviceManagerMachine, OpensAndClosesWithCallbacksOnTheDeviceThread) {
  EDM_HANDLE e = DeviceAt(kRecorderE);
  DriveCallback opened;
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e, &opened));
  EXPECT_EQ(e, opened.Device.load());
  EXPECT_NE(nullptr, opened.Thread.load());
  EXPECT_NE((PVOID)KeGetCurrentThread(), opened.Thread.load());
  // An open device is neither opened twice nor removed.
  EXPECT_EQ(EDM_DEVICE_OPEN, EdmOpenDevice(e, DriveCallback::Note, &opened));
  EXPECT_EQ(EDM_DEVICE_OPEN, EdmRemoveDevice(e));
  ASSERT_EQ(Q_SUCCESS, CloseAndWait(e));
  // Closed, it opens again.
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e));
  ASSERT_EQ(Q_SUCCESS, CloseAndWait(e));
}

TEST_F(DeviceManagerMachine, TransfersSixtyFourKilobytesThroughTheEngine) {
  EDM_HANDLE h = DeviceAt(kRecorderE);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(h));
  // The drive reports its disc as new first, then ready.
  QRESULT check = Q_NEW_MEDIA;
  for (int tries = 0; tries < 10 && check != Q_SUCCESS; tries++) {
    SentRequest r(QCHECKMEDIA);
    check = QCode(Run(h, r));
  }
  ASSERT_EQ(Q_SUCCESS, check);
  std::vector<UCHAR> info(60);
  SentRequest open(QOPENMEDIA);
  open.Request.Data = info.data();
  ASSERT_EQ(Q_SUCCESS, QCode(Run(h, open)));
  const ULONG blockSize = 2048, bytes = 64 * 1024;
  std::vector<UCHAR> out(bytes), in(bytes);
  for (ULONG i = 0; i < bytes; i++) out[i] = UCHAR(i * 7 + i / blockSize);
  SentRequest write(QWRITE);
  write.Request.Data = out.data();
  write.Request.Count = USHORT(bytes / blockSize);
  ASSERT_EQ(Q_SUCCESS, Run(h, write));
  SentRequest read(QREAD);
  read.Request.Data = in.data();
  read.Request.Count = USHORT(bytes / blockSize);
  ASSERT_EQ(Q_SUCCESS, Run(h, read));
  EXPECT_EQ(out, in);
  SentRequest close(QCLOSEMEDIA);
  EXPECT_EQ(Q_SUCCESS, QCode(Run(h, close)));
  ASSERT_EQ(Q_SUCCESS, CloseAndWait(h));
}

TEST_F(DeviceManagerMachine, BadHandlesAreAnsweredWithoutTouchingAnything) {
  edmDevice fake{};
  EDM_HANDLE bad[] = {nullptr, &fake};
  for (EDM_HANDLE h : bad) {
    DRIVER_CONFIG c;
    EXPECT_EQ(EDM_BAD_HANDLE, EdmGetDeviceConfig(h, &c));
    EXPECT_EQ(EDM_BAD_HANDLE, EdmSetDeviceConfig(h, &c));
    EXPECT_EQ(EDM_BAD_HANDLE, EdmOpenDevice(h, DriveCallback::Note, nullptr));
    EXPECT_EQ(EDM_BAD_CLOSE_HANDLE, EdmCloseDevice(h, DriveCallback::Note, nullptr));
    EXPECT_EQ(EDM_BAD_HANDLE, EdmRemoveDevice(h));
    EXPECT_EQ(0u, EdmGetProperty(h, "DevicePresent"));
    EXPECT_EQ(0u, EdmSetProperty(h, "DevicePresent", 1));
    EXPECT_EQ(7u, EdmGetConfigValue(h, "Addr", 7));
    char text[4];
    EXPECT_EQ(0u, EdmGetConfigString(h, "MakeName", "default", text, sizeof(text)));
    EXPECT_STREQ("def", text);
    // The sender of a request waits for its completion: it comes, with an error.
    SentRequest r(QREAD);
    EXPECT_NE(Q_SUCCESS, QCode(Run(h, r)));
  }
  ULONG capability = 0;
  EXPECT_EQ(EDM_BAD_CLOSE_HANDLE, EdmGetExtendedCapabilities(DeviceAt(kDisk), nullptr, &capability));
  EXPECT_EQ(8u, capability);
}

TEST_F(DeviceManagerMachine, ARemovedDeviceIsAStaleHandle) {
  EDM_HANDLE tape = DeviceAt(kTape);
  ASSERT_EQ(EDM_SUCCESS, EdmRemoveDevice(tape));
  EXPECT_EQ(4u, EdmGetNumDevices());
  SentRequest r(QREAD);
  EXPECT_NE(Q_SUCCESS, QCode(Run(tape, r)));
  EXPECT_EQ(EDM_BAD_HANDLE, EdmRemoveDevice(tape));
}

TEST_F(DeviceManagerMachine, ArrivalAndRemovalOfADriveAreFoundByTheIncrementalScan) {
  storage::DriveDescription d = ExtraDrive('K', storage::DriveKind::Disk, 9, "SECOND DISK");
  d.Medium = "media/K.img";
  d.NewMedium = "64MB";
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->AddDrive(d, &error)) << error;
  EDM_HANDLE found = nullptr;
  BOOLEAN removed = TRUE;
  EdmScanDeviceChange(&found, &removed);
  ASSERT_NE(nullptr, found);
  EXPECT_FALSE(removed);
  EXPECT_EQ(found, DeviceAt(9));
  EXPECT_EQ(ULONG('K'), EdmGetProperty(found, "DriveLetter"));

  // Nothing changed: nothing found.
  EdmScanDeviceChange(&found, &removed);
  EXPECT_EQ(nullptr, found);

  ASSERT_EQ(STATUS_SUCCESS, Hardware->RemoveDrive('K', &error)) << error;
  EdmScanDeviceChange(&found, &removed);
  EXPECT_EQ(DeviceAt(9), found);
  EXPECT_TRUE(removed);
}

std::atomic<int> g_Removals;
VOID CountRemovals(ULONG Code, EDM_HANDLE) {
  if (Code == EDM_PNP_REMOVED) g_Removals++;
}

TEST_F(DeviceManagerMachine, ARequestAfterTheDriveLeftEndsWithAnErrorAndTheDeviceGoesAtClose) {
  g_Removals = 0;
  EdmRegisterPnpCallback(CountRemovals);
  EDM_HANDLE h = DeviceAt(kDisk);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(h));
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->RemoveDrive('H', &error)) << error;
  std::vector<UCHAR> info(60);
  SentRequest open(QOPENMEDIA);
  open.Request.Data = info.data();
  EXPECT_NE(Q_SUCCESS, QCode(Run(h, open)));
  // The hook service's removal callback: the open device stays, marked absent.
  EdmRefreshWork(EDM_REFRESH_NOW);
  EXPECT_EQ(1, g_Removals.load());
  EXPECT_EQ(h, DeviceAt(kDisk));
  EXPECT_EQ(0u, EdmGetProperty(h, "DevicePresent"));
  CloseAndWait(h);
  EdmRefreshWork(EDM_REFRESH_NOW);
  EXPECT_EQ(nullptr, DeviceAt(kDisk));
  EdmRegisterPnpCallback(nullptr);
}

TEST_F(DeviceManagerMachine, RequestsInFlightWhenTheManagerStopsAreCompleted) {
  EDM_HANDLE g = DeviceAt(kCdRom);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(g));
  g_CdRomGateClosed = true;
  SentRequest running(QCHECKMEDIA), queued(QCHECKMEDIA);
  EdmReqIo(g, &running.Request);
  EdmReqIo(g, &queued.Request);
  // The drive lets the running request go only once the stop's abort has reached the engine:
  // the queued one is then marked and ends aborted when its turn comes, and the stop waits for
  // both to come back.
  CdbClient* session = CdbFindClient(static_cast<edmDevice*>(g)->Block.Context);
  ASSERT_NE(nullptr, session);
  EXPECT_TRUE(ActWhileGateClosed([this] { StopManager(); }, [&] { return running.Done && queued.Done; },
                                 [&] { return CdbReadFlag(&session->Context.Command.AbortType) != 0; }));
  CdbReleaseClient(session);
  EXPECT_EQ(Q_ABORTED, QCode(ResultOf(queued.Request)));
}

TEST_F(DeviceManagerMachine, RequestsInFlightWhenTheDriveLeavesEndWithoutHanging) {
  EDM_HANDLE g = DeviceAt(kCdRom);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(g));
  g_CdRomGateClosed = true;
  SentRequest running(QCHECKMEDIA), queued(QCHECKMEDIA);
  EdmReqIo(g, &running.Request);
  EdmReqIo(g, &queued.Request);
  EXPECT_TRUE(RemoveWhileGateClosed('G', [&] { return running.Done && queued.Done; }));
  EXPECT_NE(Q_SUCCESS, QCode(ResultOf(queued.Request)));
  EXPECT_EQ(Q_SUCCESS, CloseAndWait(g));
}

std::atomic<int> g_RescanCodes;
VOID NoteRescan(ULONG Code, EDM_HANDLE Device) {
  if (!Device) g_RescanCodes = g_RescanCodes * 10 + int(Code) + 1;
}

TEST_F(DeviceManagerMachine, ARefreshWaitsWhileADeviceIsOpenAndRunsWhenAskedAgain) {
  g_RescanCodes = 0;
  EdmRegisterPnpCallback(NoteRescan);
  EDM_HANDLE e = DeviceAt(kRecorderE);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e));
  EXPECT_TRUE(EdmDeviceRefresh(EDM_REFRESH_NOW));
  EXPECT_TRUE(EdmDeviceRefresh(EDM_REFRESH_QUERY));
  EXPECT_EQ(0, g_RescanCodes.load());
  ASSERT_EQ(Q_SUCCESS, CloseAndWait(e));
  EXPECT_TRUE(EdmDeviceRefresh(EDM_REFRESH_IF_PENDING));
  EXPECT_EQ(12, g_RescanCodes.load());  // before (0), then after (1)
  EXPECT_FALSE(EdmDeviceRefresh(EDM_REFRESH_QUERY));
  EXPECT_EQ(5u, EdmGetNumDevices());
  EdmRegisterPnpCallback(nullptr);
}

}  // namespace

namespace {

// A recorder that does not answer (hung after a power cut) does not hold the scan up for ever:
// its probe gives up on the one clock and says which drive; the other drives are found.
TEST_F(DeviceManagerMachine, ARecorderThatNeverAnswersItsProbeIsReportedAndTheScanEnds) {
  StopManager();
  auto* f = dynamic_cast<storage::Recorder*>(Hardware->Device('F'));
  ASSERT_NE(nullptr, f);
  EdmLogClear();
  // The drive check asks for the capabilities page; the drive answers only after the probe
  // gave up, into the request's own record.
  f->InjectNoAnswer(kModeSense10, kHungMs);
  auto stepClock = [] {
    NtClockAdvance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::atomic<bool> started{false};
  std::thread start([&] {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\edmcore");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, EdmDriverEntry));
    started = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return started && g_EdmQueuedWork == 0; }, "the scan at start", stepClock));
  EXPECT_TRUE(EdmLogContains("target 2) failed: no answer to"));
  EDM_HANDLE e = DeviceAt(kRecorderE);
  EXPECT_NE(nullptr, e);
  if (e) {
    EXPECT_EQ(ULONG('E'), EdmGetProperty(e, "DriveLetter"));
  }

  start.join();
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    StopManager();
    stopped = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, "the stop", stepClock));
  stop.join();
}

}  // namespace

namespace {

// The manager's waits run on the virtual clock, which a waiting test moves on.
VOID StepClock() {
  NtClockAdvance(500);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs Work (a start or stop of the manager) on another thread and waits, moving the clock on,
// until it is done and the work it queued has ended. The clock moves only once that thread is
// one the clock counts: before, a slow thread start would let time run on while nothing ran.
::testing::AssertionResult WhileClockRuns(std::function<void()> Work, const char* What) {
  std::atomic<bool> counted{false}, done{false};
  std::thread t([&] {
    KeGetCurrentThread();
    counted = true;
    Work();
    done = true;
  });
  auto result = WaitUntil([&] { return counted.load(); }, "the work's thread to start");
  if (result) result = WaitUntil([&] { return done && g_EdmQueuedWork == 0; }, What, StepClock);
  t.join();
  return result;
}

// Holds a recorder's drive check in the engine until the gate opens, or until the drive answers
// by itself after a while on the clock: a drive that gives no answer for as long as a test wants,
// without holding up the other drives on the bus.
struct HeldDriveCheck {
  static inline KEVENT Gate;
  static inline std::atomic<int> Held{0};
  static inline std::atomic<int> LetGo{0};
  static inline LONGLONG AnswerAfterMs = 0;  // 0: only the gate lets the check go
  static QRESULT Run(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
    if (Req->Command == QCHECKDRIVE && Client->Config.TargetId == kRecorderF) {
      Held++;
      LARGE_INTEGER after;
      after.QuadPart = -AnswerAfterMs * 10000;
      KeWaitForSingleObject(&Gate, Executive, KernelMode, FALSE, AnswerAfterMs ? &after : nullptr);
      LetGo++;
    }
    return CdbDispatchCommand(Client, Req, Data, Length);
  }
  // For the sessions installed from now on.
  static VOID Close(LONGLONG AnswerAfter = 0) {
    KeInitializeEvent(&Gate, NotificationEvent, FALSE);
    Held = 0;
    LetGo = 0;
    AnswerAfterMs = AnswerAfter;
    CdbSetCommandRunner(Run);
  }
  static VOID Open() { KeSetEvent(&Gate, 0, FALSE); }
};

// The clock moves only when the test moves it, so that no deadline passes between two of the
// test's steps.
struct ClockMovedByTheTestAlone {
  ClockMovedByTheTestAlone() { NtClockSetAutoAdvance(FALSE); }
  ~ClockMovedByTheTestAlone() { NtClockSetAutoAdvance(TRUE); }
};

// A recorder that does not answer its probe is probed again a while later: one that answers by
// then gets its letter; one that does not is reported once the retries are spent.
TEST_F(DeviceManagerMachine, AProbeThatGotNoAnswerIsRetriedUntilTheRecorderAnswers) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers after the probe gave up" : "answers after the retries");
    StopManager();
    EdmLogClear();
    HeldDriveCheck::Close();
    std::atomic<bool> started{false};
    std::thread start([&] {
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, u"\\Driver\\edmcore");
      EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, EdmDriverEntry));
      started = true;
    });
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (answers && EdmLogContains("target 2) failed: no answer to the drive check")) HeldDriveCheck::Open();
          return started && g_EdmQueuedWork == 0;
        },
        "the start and its retries", StepClock));
    start.join();
    HeldDriveCheck::Open();
    EXPECT_TRUE(EdmLogContains("target 2) failed: no answer to the drive check"));
    EXPECT_EQ(!answers, bool(EdmLogContains("target 2) failed: no answer after 3 retries")));
    EDM_HANDLE d = DeviceAt(kRecorderF);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(answers ? ULONG('F') : 0u, EdmGetProperty(d, "DriveLetter"));
    EXPECT_EQ(answers ? 1u : 0u, EdmGetConfigValue(d, "Writable Device", 0));
    EXPECT_TRUE(WhileClockRuns([this] { StopManager(); }, "the stop"));
  }
}

// The machine stops (the host sends the drivers its shutdown request) while the probe at start
// waits for a recorder that does not answer: the probe gives up, the manager lets every device go
// and the stop ends within seconds, the recorder still silent; it answers only a while later. The
// engine frees the session's record once the command it was stuck in ends after all.
TEST_F(DeviceManagerMachine, AStopWhileAProbeWaitsForAnAnswerThatNeverComesEnds) {
  // Longer than a stop may take, shorter than the manager's and the engine's waits outside one.
  constexpr LONGLONG kRecorderAnswersAfterMs = 20000;
  StopManager();
  EdmLogClear();
  const LONG engineBefore = NtPoolOutstanding(CDB_POOL_TAG);
  ClockMovedByTheTestAlone clock;
  HeldDriveCheck::Close(kRecorderAnswersAfterMs);
  std::atomic<bool> started{false};
  std::thread start([&] {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\edmcore");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, EdmDriverEntry));
    started = true;
  });
  EXPECT_TRUE(WaitUntil([] { return HeldDriveCheck::Held > 0; }, "the recorder's drive check", StepClock));
  EXPECT_TRUE(WhileClockRuns(NtShutdownSystem, "the stop"));
  EXPECT_EQ(0, HeldDriveCheck::LetGo.load()) << "the stop waited for the recorder's answer";
  EXPECT_TRUE(WaitUntil([&] { return started.load(); }, "the start", StepClock));
  start.join();
  EXPECT_TRUE(EdmLogContains("target 2) failed: no answer to the drive check"));
  EXPECT_EQ(0u, EdmGetNumDevices());
  EXPECT_EQ(0u, CdbClientCount());
  EXPECT_EQ(1, HeldDriveCheck::Held.load()) << "a probe was retried after the stop";

  HeldDriveCheck::Open();
  EXPECT_TRUE(WaitUntil([&] { return NtPoolOutstanding(CDB_POOL_TAG) == engineBefore; },
                        "the engine to free the stuck session", StepClock));
}

}  // namespace
