// The request queue and worker through the control requests: order, result words, abort, the
// error latch, the modes, held writes, WaitIO and the deadlines of waits.
#include "engine_client.h"
#include "wait_until.h"

#include <nt/registry.h>
#include <nt/testhooks.h>

#include <atomic>
#include <map>
#include <string>

namespace {

// A scripted command set: a result per command, an optional gate the worker stops at, and the
// order in which commands ran.
struct Script {
  std::map<UCHAR, QRESULT> Results;
  KEVENT Gate;
  bool Gated = false;
  std::atomic<int> AtGate{0};  // commands that reached the gate
  std::atomic<int> Started{0}, Ended{0};  // commands the runner was given, and gave back
  std::vector<UCHAR> Ran;
  ULONG RunMs = 0;  // how long each command takes, on the virtual clock
  ULONG Extended = 0;
  MEDIA_INFO Media{};
};
Script* g_Script;

QRESULT ScriptRunner(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  Script& s = *g_Script;
  s.Started++;
  if (s.Gated) {
    s.AtGate++;
    KeWaitForSingleObject(&s.Gate, Executive, KernelMode, FALSE, nullptr);
  }
  s.Ran.push_back(Req->Command);
  if (s.RunMs) {
    LARGE_INTEGER t;
    t.QuadPart = -(LONGLONG)s.RunMs * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }
  if ((Req->Command == QOPENMEDIA) && Data && Length >= sizeof(MEDIA_INFO))
    std::memcpy(Data, &s.Media, sizeof(MEDIA_INFO));
  Client->ExtendedDetail = s.Extended;
  s.Ended++;
  auto it = s.Results.find(Req->Command);
  return it == s.Results.end() ? (QRESULT)Q_SUCCESS : it->second;
}

class Queue : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    KeInitializeEvent(&S.Gate, NotificationEvent, FALSE);
    S.Media.BlockSize = 2048;
    S.Media.CapacityBlocks = 1000;
    g_Script = &S;
    CdbSetCommandRunner(ScriptRunner);
  }
  void TearDown() override {
    KeSetEvent(&S.Gate, 0, FALSE);
    EngineTest::TearDown();
  }
  Script S;
};

TEST_F(Queue, BuiltInCommands_CompleteInOrderWithTheirResultWords) {
  CdbSetCommandRunner(nullptr);
  ExClient c(ClientConfig(DEVCLASS_WORM));
  ASSERT_EQ(Q_SUCCESS, c.InstallResult);
  struct { UCHAR Command; UCHAR Status, Detail, Class; USHORT Ext; } rows[] = {
      {QDIAG, Q_BAD_REQUEST, 0x05, 1, 0},
      {QCLOSEDRIVE, Q_SUCCESS, 0, 0, 0},
      {QTESTDMA, Q_BAD_REQUEST, 0x06, 2, QTESTDMA},
  };
  IOREQ reqs[3];
  std::vector<UCHAR> diag(0x8000);  // QDIAG moves Max Buf bytes
  for (int i = 0; i < 3; i++) {
    reqs[i] = Request(rows[i].Command);
    reqs[i].Data = diag.data();
    ASSERT_EQ(STATUS_SUCCESS, c.Queue(&reqs[i]));
  }
  for (int i = 0; i < 3; i++) {
    IOREQ* r = c.Dequeue(DEQ_WAIT);
    ASSERT_EQ(&reqs[i], r) << i;
    EXPECT_EQ(rows[i].Status, r->Status) << i;
    EXPECT_EQ(rows[i].Detail, r->Detail) << i;
    EXPECT_EQ(rows[i].Class, r->ClassByte) << i;
    EXPECT_EQ(rows[i].Ext, r->ExtDetail) << i;
  }
  EXPECT_EQ(nullptr, c.Dequeue(DEQ_NOWAIT));
  EXPECT_EQ(nullptr, c.Dequeue(DEQ_WAIT));  // nothing pending: no wait
}

TEST_F(Queue, QueueingSetsInProgressLengthsAndRemaining) {
  ExClient c;
  S.Gated = true;
  IOREQ open = Request(QOPENMEDIA);
  MEDIA_INFO mi{};
  open.Data = &mi;
  IOREQ read = Request(QREAD);
  std::vector<UCHAR> data(4 * 2048);
  read.Data = data.data();
  read.Count = 4;
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&open));
  EXPECT_EQ(Q_IN_PROGRESS, open.Status);
  EXPECT_EQ(60u, open.WriteLength);
  EXPECT_EQ(&open, c.Current());
  KeSetEvent(&S.Gate, 0, FALSE);
  EXPECT_EQ(&open, c.Dequeue(DEQ_WAIT));
  // The block size comes from the medium just opened.
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&read));
  EXPECT_EQ(4u * 2048u, read.WriteLength);
  EXPECT_EQ(4, read.Remaining);
  EXPECT_EQ(&read, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_SUCCESS, read.Status);
}

// Bad records are refused before anything is written through them; a sound record with a bad
// data buffer comes back unrun with BAD_REQUEST.
TEST_F(Queue, BadRequests_AreRefusedOrHandedBackUnrun) {
  ExClient c;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Queue(nullptr));
  // A record whose last bytes would lie past the end of the address space.
  IOREQ* wrapping = (IOREQ*)(~(ULONG_PTR)0 - 0xF);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Queue(wrapping));
  EXPECT_EQ(0u, c.Pending());

  IOREQ open = Request(QOPENMEDIA);
  MEDIA_INFO mi{};
  open.Data = &mi;
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&open));
  ASSERT_EQ(&open, c.Dequeue(DEQ_WAIT));

  struct { ULONG_PTR Data; USHORT Count; UCHAR Command; } rows[] = {
      {~(ULONG_PTR)0 - 0xFFF, 4, QREAD},  // buffer wraps past the end of the address space
      {0, 4, QREAD},            // no buffer for a transfer
      {0x1000, CDB_MAX_TRANSFER / 2048 + 1, QWRITE},  // beyond the engine's largest transfer
      {0x1000, 0, 40},          // no such command
  };
  for (const auto& row : rows) {
    S.Ran.clear();
    IOREQ r = Request(row.Command);
    r.Data = (PVOID)row.Data;
    r.Count = row.Count;
    ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
    ASSERT_EQ(&r, c.Dequeue(DEQ_WAIT));
    EXPECT_EQ(Q_BAD_REQUEST, r.Status) << row.Data;
    EXPECT_TRUE(S.Ran.empty()) << row.Data;
  }
}

// Max Buf sizes QDIAG alone: the device manager installs with 0x8000 and its write cache
// still sends 64 KB runs, which must reach the handler.
TEST_F(Queue, TransfersLargerThanMaxBuf_RunWithTheirData) {
  ExClient c;
  IOREQ open = Request(QOPENMEDIA);
  MEDIA_INFO mi{};
  open.Data = &mi;
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&open));
  ASSERT_EQ(&open, c.Dequeue(DEQ_WAIT));
  std::vector<UCHAR> data(64 * 1024);
  for (UCHAR command : {QWRITE, QREAD}) {
    S.Ran.clear();
    IOREQ r = Request(command);
    r.Data = data.data();
    r.Count = (USHORT)(data.size() / 2048);
    ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
    ASSERT_EQ(&r, c.Dequeue(DEQ_WAIT));
    EXPECT_EQ(Q_SUCCESS, r.Status) << (int)command;
    EXPECT_EQ(std::vector<UCHAR>{command}, S.Ran);
  }
}

TEST_F(Queue, SameRecordQueuedTwice_IsRefused) {
  ExClient c;
  S.Gated = true;
  IOREQ r = Request(QCLOSEDRIVE);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, c.Queue(&r));
  EXPECT_EQ(1u, c.Pending());
  KeSetEvent(&S.Gate, 0, FALSE);
  EXPECT_EQ(&r, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(nullptr, c.Dequeue(DEQ_WAIT));
}

TEST_F(Queue, Abort_EndsRequestsNotYetStartedAndLaterRunsAreNormal) {
  ExClient c;
  S.Gated = true;
  IOREQ r[3] = {Request(QCLOSEDRIVE), Request(QCLOSEDRIVE), Request(QCLOSEDRIVE)};
  for (IOREQ& q : r) ASSERT_EQ(STATUS_SUCCESS, c.Queue(&q));
  NtClockWaitIdle();  // the worker is at the gate with the first
  c.Abort(ABORT_SOFT);
  // Queued after the abort while the worker is still on the first: not aborted.
  IOREQ afterAbort = Request(QCLOSEDRIVE);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&afterAbort));
  KeSetEvent(&S.Gate, 0, FALSE);
  for (IOREQ& q : r) ASSERT_EQ(&q, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_SUCCESS, r[0].Status);
  for (int i = 1; i < 3; i++) {
    EXPECT_EQ(Q_ABORTED, r[i].Status);
    EXPECT_EQ(0x26, r[i].Detail);
    EXPECT_EQ(1, r[i].ClassByte);
  }
  ASSERT_EQ(&afterAbort, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_SUCCESS, afterAbort.Status);
  IOREQ later = Request(QCLOSEDRIVE);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&later));
  ASSERT_EQ(&later, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_SUCCESS, later.Status);
}

// After an error on opened media the client must acknowledge it; which errors latch.
TEST_F(Queue, ErrorLatch_RefusesUntilAcknowledged) {
  struct { UCHAR FailCode; bool Latches; } rows[] = {
      {Q_NOT_READY, true}, {Q_WRITE_PROTECT, true}, {Q_INVALID_MEDIA, false},
      {Q_BAD_REQUEST, false}, {Q_FILEMARK_ENCOUNTERED, false},
  };
  for (const auto& row : rows) {
    ExClient c(ClientConfig(DEVCLASS_WORM));
    S.Results[QREAD] = QResult(row.FailCode, 2, 0x21);
    MEDIA_INFO mi{};
    IOREQ open = Request(QOPENMEDIA);
    open.Data = &mi;
    IOREQ fail = Request(QREAD), next = Request(QREAD);
    std::vector<UCHAR> buf(2048 * 2);
    fail.Data = next.Data = buf.data();
    fail.Count = next.Count = 1;
    for (IOREQ* q : {&open, &fail, &next}) ASSERT_EQ(STATUS_SUCCESS, c.Queue(q));
    for (IOREQ* q : {&open, &fail, &next}) ASSERT_EQ(q, c.Dequeue(DEQ_WAIT));
    EXPECT_EQ(row.FailCode, fail.Status);
    if (row.Latches) {
      EXPECT_EQ(Q_ERROR_PENDING, next.Status) << int(row.FailCode);
      EXPECT_EQ(0x26, next.Detail);
      EXPECT_EQ(1, next.ClassByte);
      // CLEAR_ERROR, or closing the medium, acknowledges.
      S.Results.clear();
      IOREQ ack = Request(QREAD, CLEAR_ERROR);
      ack.Data = buf.data();
      ack.Count = 1;
      ASSERT_EQ(STATUS_SUCCESS, c.Queue(&ack));
      ASSERT_EQ(&ack, c.Dequeue(DEQ_WAIT));
      EXPECT_EQ(Q_SUCCESS, ack.Status);
    } else {
      EXPECT_EQ(row.FailCode, next.Status) << int(row.FailCode);
    }
    S.Results.clear();
  }
}

TEST_F(Queue, FreshClient_RunsFirstRequestWithoutClearError) {
  ExClient c;
  IOREQ r = Request(QREADPOS);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
  ASSERT_EQ(&r, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_SUCCESS, r.Status);
}

TEST_F(Queue, SetMode_ResultsAndDeferredChange) {
  ExClient c;
  struct { UCHAR Mode; QRESULT Expected; } rows[] = {
      {0x21, 0x0000}, {0x10, Q_BAD_REQUEST}, {0x40, Q_BAD_REQUEST}, {0x85, Q_SUCCESS},
  };
  for (const auto& row : rows) EXPECT_EQ(row.Expected, c.SetMode(row.Mode)) << int(row.Mode);

  S.Gated = true;
  IOREQ r = Request(QCLOSEDRIVE);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
  EXPECT_EQ(Q_SUCCESS, c.SetMode(MODE_SLOTH));
  EXPECT_EQ(0x0000, c.SetMode(0x20));  // still Async while the queue runs
  KeSetEvent(&S.Gate, 0, FALSE);
  ASSERT_EQ(&r, c.Dequeue(DEQ_WAIT));
  NtClockWaitIdle();
  EXPECT_EQ(0x0200, c.SetMode(0x20));
}

// In Sync mode the worker runs only while the client waits, and then drains the whole queue.
TEST_F(Queue, SyncMode_RunsOnlyWhenTheClientWaits) {
  ExClient c;
  ASSERT_EQ(Q_SUCCESS, c.SetMode(MODE_SYNC));
  IOREQ r[2] = {Request(QCLOSEDRIVE), Request(QREADPOS)};
  for (IOREQ& q : r) ASSERT_EQ(STATUS_SUCCESS, c.Queue(&q));
  NtClockWaitIdle();
  EXPECT_EQ(2u, c.Pending());
  EXPECT_TRUE(S.Ran.empty());
  ASSERT_EQ(&r[0], c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(0u, c.Pending());
  EXPECT_EQ(&r[1], c.Dequeue(DEQ_NOWAIT));
}

TEST_F(Queue, WaitIO_PutsOtherCompletedRequestsBack) {
  ExClient c;
  IOREQ r[3] = {Request(QCLOSEDRIVE), Request(QREADPOS), Request(QPREVENT)};
  for (IOREQ& q : r) ASSERT_EQ(STATUS_SUCCESS, c.Queue(&q));
  c.Wait(&r[2]);
  EXPECT_EQ(Q_SUCCESS, r[2].Status);
  EXPECT_EQ(&r[0], c.Dequeue(DEQ_NOWAIT));
  EXPECT_EQ(&r[1], c.Dequeue(DEQ_NOWAIT));
  EXPECT_EQ(nullptr, c.Dequeue(DEQ_NOWAIT));
}

TEST_F(Queue, HeldWrites_CompleteWhenALaterRequestFails) {
  ExClient c;
  S.Results[QWRITE] = Q_IN_PROGRESS;
  S.Results[QREADPOS] = QResult(Q_INVALID_MEDIA, 2, 0x21);
  MEDIA_INFO mi{};
  IOREQ open = Request(QOPENMEDIA);
  open.Data = &mi;
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&open));
  ASSERT_EQ(&open, c.Dequeue(DEQ_WAIT));
  std::vector<UCHAR> buf(2048);
  IOREQ w = Request(QWRITE);
  w.Data = buf.data();
  w.Count = 1;
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&w));
  NtClockWaitIdle();
  EXPECT_EQ(0u, c.Pending());
  EXPECT_EQ(nullptr, c.Dequeue(DEQ_NOWAIT));
  EXPECT_EQ(Q_IN_PROGRESS, w.Status);
  IOREQ fail = Request(QREADPOS);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&fail));
  EXPECT_EQ(&w, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_SUCCESS, w.Status);
  EXPECT_EQ(0, w.Remaining);
  EXPECT_EQ(&fail, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(Q_INVALID_MEDIA, fail.Status);
}

TEST_F(Queue, ExtendedDetail_SplitsIntoTheRecord) {
  ExClient c;
  S.Extended = 0x000A1234;
  S.Results[QREADPOS] = QResult(Q_DRIVE_ERROR, 2, 0x23);
  IOREQ r = Request(QREADPOS);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
  ASSERT_EQ(&r, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(0x1234, r.ExtDetail);
  EXPECT_EQ(0xA2, r.ClassByte);
  EXPECT_EQ(0x23, r.Detail);
}

// A request that runs for an hour (a full format of a large disc) still comes back to the
// caller waiting in DequeueIO: the wait ends on the completion, not on a clock.
TEST_F(Queue, LongRequest_DequeueWaitsForItsCompletion) {
  ExClient c;
  const ULONG hour = 60u * 60u * 1000u;
  S.RunMs = hour;
  IOREQ r = Request(QREADPOS);
  ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
  ULONGLONG before = NtClockNowMs();
  EXPECT_EQ(&r, c.Dequeue(DEQ_WAIT));
  EXPECT_GE(NtClockNowMs() - before, (ULONGLONG)hour);
  EXPECT_EQ(Q_SUCCESS, r.Status);
}

// A drive that stops answering keeps its client's command for good: the uninstall gives up on
// the worker after its deadline, and the client's record goes once the command ends after all,
// even when the engine itself has stopped by then.
TEST_F(Queue, StuckCommand_ItsClientIsFreedOnceTheCommandEnds) {
  for (bool engineStopsFirst : {false, true}) {
    SCOPED_TRACE(engineStopsFirst ? "the engine stops first" : "the engine runs on");
    if (engineStopsFirst) {
      StartEngine();
      CdbSetCommandRunner(ScriptRunner);
    }
    KeClearEvent(&S.Gate);
    S.Gated = true;
    S.AtGate = 0;
    const LONG before = NtPoolOutstanding(CDB_POOL_TAG);
    auto c = std::make_unique<ExClient>();
    IOREQ r = Request(QREADPOS);
    ASSERT_EQ(STATUS_SUCCESS, c->Queue(&r));
    ASSERT_TRUE(WaitUntil([&] { return S.AtGate == 1; }, "the command to start"));
    c->Uninstall();
    EXPECT_EQ(0u, CdbClientCount());
    c.reset();
    if (engineStopsFirst) StopEngine();
    KeSetEvent(&S.Gate, 0, FALSE);
    EXPECT_TRUE(WaitUntil([&] { return NtPoolOutstanding(CDB_POOL_TAG) == before; },
                          "the stuck client's record to be freed"));
  }
}

// A command that takes a minute (a drive slow to answer): an uninstall waits for it, as a long
// format must not lose its client; once the system stops, the uninstall gives up on the worker
// within seconds, and the client's record goes as the command ends.
TEST_F(Queue, RunningCommand_TheUninstallWaitsForItUnlessTheSystemStops) {
  enum Ending { kUninstall, kUninstallWhileStopping, kEngineUnload };
  const ULONG minute = 60u * 1000u;
  for (Ending ending : {kUninstall, kUninstallWhileStopping, kEngineUnload}) {
    SCOPED_TRACE(ending);
    // The stopping mark lasts until the engine starts again.
    StartEngine();
    CdbSetCommandRunner(ScriptRunner);
    S.RunMs = minute;
    S.Started = 0;
    S.Ended = 0;
    const LONG before = NtPoolOutstanding(CDB_POOL_TAG);
    IOREQ r = Request(QREADPOS);
    if (ending == kEngineUnload) {
      // A client of a kernel caller that never uninstalls: the unload takes it with it.
      CLIENT_BLOCK b{};
      b.Config = ClientConfig();
      b.Context = CdbAllocSession(&b);
      ASSERT_EQ(Q_SUCCESS, CdbInstallEx(&b, CALLER_KERNEL, nullptr));
      CdbClient* c = CdbFindClient(b.Context);
      EXPECT_EQ(Q_QUEUED, CdbQueueRequest(c, &r));
      CdbReleaseClient(c);
      ASSERT_TRUE(WaitUntil([&] { return S.Started == 1; }, "the command to start"));
      StopEngine();
    } else {
      ExClient c;
      ASSERT_EQ(STATUS_SUCCESS, c.Queue(&r));
      ASSERT_TRUE(WaitUntil([&] { return S.Started == 1; }, "the command to start"));
      if (ending == kUninstallWhileStopping) c.H.Value(IOCTL_CDB_SYSTEMSTOPPING, 0, 0, 0);
      c.Uninstall();
    }
    EXPECT_EQ(0u, CdbClientCount());
    EXPECT_EQ(ending == kUninstall ? 1 : 0, S.Ended.load()) << "whether the uninstall waited for the command";
    EXPECT_TRUE(WaitUntil([&] { return NtPoolOutstanding(CDB_POOL_TAG) == before; },
                          "the client's record to be freed", [] {
                            NtClockAdvance(1000);
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }));
  }
}

TEST_F(Queue, Delay_LastsItsTimeOnTheVirtualClock) {
  ExClient c;
  ULONGLONG before = NtClockNowMs();
  EXPECT_EQ(QR_DELAY_EXPIRED, CdbDelay(c.Engine(), 0));
  EXPECT_EQ(before, NtClockNowMs());
  EXPECT_EQ(QR_DELAY_EXPIRED, CdbDelay(c.Engine(), 1500));
  EXPECT_GE(NtClockNowMs() - before, 1500u);
}

// Creates the key and every missing key above it.
HANDLE CreateKeyPath(std::u16string Path) {
  HANDLE key = nullptr;
  for (size_t at = Path.find(u'\\', 10); ; at = Path.find(u'\\', at + 1)) {
    std::u16string part = Path.substr(0, at);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, part.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    if (key) ZwClose(key);
    key = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, ZwCreateKey(&key, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_VOLATILE, nullptr));
    if (at == std::u16string::npos) return key;
  }
}

// Registry settings read at install.
void SetEngineValue(PCWSTR Name, const void* Data, ULONG Size) {
  UNICODE_STRING name;
  HANDLE key = CreateKeyPath(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\KAPI");
  RtlInitUnicodeString(&name, Name);
  if (Data) ZwSetValueKey(key, &name, 0, REG_BINARY, (PVOID)Data, Size);
  else ZwDeleteValueKey(key, &name);
  ZwClose(key);
}

TEST_F(Queue, EngineSettings_ReadAtInstall) {
  {
    ExClient c;
    EXPECT_EQ(0u, c.Engine()->WriteSpaceBytes);
    EXPECT_EQ(0u, c.Engine()->TapeTracks);
  }
  ULONG four = 0x00070003;
  UCHAR one = 9;
  SetEngineValue(u"WRITE_SPACE", &four, 4);
  SetEngineValue(u"TAPE_TRACKS", &one, 1);  // too short: default
  {
    ExClient c;
    EXPECT_EQ(3u * 1024u, c.Engine()->WriteSpaceBytes);
    EXPECT_EQ(0u, c.Engine()->TapeTracks);
  }
  SetEngineValue(u"WRITE_SPACE", nullptr, 0);
  SetEngineValue(u"TAPE_TRACKS", nullptr, 0);
}

TEST_F(Queue, McaMachine_OnlyWhenIdentifierBeginsWithMca) {
  struct { const char16_t* Identifier; bool Mca; } rows[] = {
      {u"MCA", true}, {u"MCA-bus", true}, {u"ISA", false}, {u"MC", false}, {nullptr, false},
  };
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Identifier");
  HANDLE key = CreateKeyPath(u"\\Registry\\Machine\\HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter\\0");
  for (const auto& row : rows) {
    if (row.Identifier) {
      ULONG bytes = (ULONG)(std::char_traits<char16_t>::length(row.Identifier) + 1) * 2;
      ZwSetValueKey(key, &name, 0, REG_SZ, (PVOID)row.Identifier, bytes);
    } else {
      ZwDeleteValueKey(key, &name);
    }
    EXPECT_EQ(row.Mca, (bool)CdbIsMcaMachine());
  }
  ZwDeleteValueKey(key, &name);
  ZwClose(key);
}

}  // namespace
