// The control-request monitor above the engine's control device: requests decoded into the
// main and pending windows on their way down and back, read through the diagnostics device;
// requests it may not read passed on untouched; and the rows' texts.
#include <pmon/control_monitor.h>

#include <chrono>
#include <regex>
#include <thread>

#include "../../devio/cdbport/engine_client.h"
#include "../diag_fixture.h"
#include "trace_bridge.h"
#include "monitor_data.h"
#include "record_text.h"

namespace {

using namespace pmon;

std::vector<UCHAR> Bytes(const void* P, size_t N) {
  std::vector<UCHAR> b(N);
  std::memcpy(b.data(), P, N);
  return b;
}

class ControlMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Channel()) << "the diagnostics channel is loaded";
    StartEngine();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\ZEVPMonM");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, PmonDriverEntry));
    Monitor = MonitorOfEngine();
    ASSERT_NE(nullptr, Monitor) << "a monitor sits above the engine's control device";
  }
  void TearDown() override {
    Handle.reset();
    PmonReleaseAll();
    if (PDRIVER_OBJECT d = NtFindDriver(u"ZEVPMonM")) IoDeleteDriver(d);
    StopEngine();
  }

  static PmonMonitor* MonitorOfEngine() {
    for (PmonMonitor* m = g_Monitors; m; m = m->Next)
      if (std::string(m->Name) == "Cdbport") return m;
    return nullptr;
  }

  CdbHandle& H() {
    if (!Handle) Handle = std::make_unique<CdbHandle>();
    return *Handle;
  }
  QRESULT Install(ULONG InLength = sizeof(DRIVER_CONFIG), NTSTATUS* Status = nullptr) {
    DRIVER_CONFIG c = ClientConfig();
    std::strcpy(reinterpret_cast<char*>(&c) + 128, "srv%n\n");
    std::vector<UCHAR> b = Bytes(&c, sizeof(c));
    NTSTATUS s = H().Send(IOCTL_CDB_INSTALL, b, InLength, 2);
    if (Status) *Status = s;
    QRESULT q;
    std::memcpy(&q, b.data(), 2);
    return q;
  }
  NTSTATUS Queue(IOREQ* R) {
    std::vector<UCHAR> arg = Bytes(&R, kAddressBytes);
    return H().Send(IOCTL_CDB_REQIO, arg, kAddressBytes, 0);
  }
  IOREQ* Dequeue() { return reinterpret_cast<IOREQ*>(H().Value(IOCTL_CDB_DEQUEUEIO, DEQ_WAIT, 2)); }
  // Sends the request and takes it back.
  void RoundTrip(IOREQ* R) {
    ASSERT_EQ(STATUS_SUCCESS, Queue(R));
    ASSERT_EQ(R, Dequeue());
  }

  std::vector<std::string> Lines(const std::string& Window) {
    ULONG reader = Client.OpenReader(Window);
    if (!reader) return {};
    std::vector<std::string> lines = Client.Lines(reader);
    Client.Word(DIAG_IOCTL_CLOSE_READER, {reader});
    return lines;
  }

  PmonMonitor* Monitor = nullptr;
  std::unique_ptr<CdbHandle> Handle;
  DiagClient Client;
};

size_t Count(const std::vector<std::string>& Lines, const std::string& Pattern) {
  std::regex re(Pattern);
  size_t n = 0;
  for (const auto& l : Lines) n += std::regex_search(l, re);
  return n;
}

TEST_F(ControlMonitor, Start_AttachesAboveTheEngineOnly) {
  EXPECT_NE(0u, Client.IdOf("Cdbport"));
  // The outside drivers' devices are not there: their monitors and windows went at start.
  for (const char* absent : {"Fdctapen", "Cdbportn", "Lpttapen"}) EXPECT_EQ(0u, Client.IdOf(absent)) << absent;
  ULONG monitors = 0;
  for (PmonMonitor* m = g_Monitors; m; m = m->Next) ++monitors;
  EXPECT_EQ(1u, monitors);
}

TEST_F(ControlMonitor, InstallRequestAndDequeue_DecodedInBothWindows) {
  EXPECT_EQ(0u, Client.IdOf("Cdbport pending IO")) << "no pending window before an install";
  ASSERT_EQ(Q_SUCCESS, Install());
  std::vector<std::string> main = Lines("Cdbport");
  EXPECT_TRUE(HasLine(main, "Install-SUCCESS"));
  EXPECT_TRUE(HasLine(main, "  API Ver/Min: 0010/0002"));
  EXPECT_TRUE(HasLine(main, "  Max Buf:     8000h"));
  EXPECT_TRUE(HasLine(main, "  Server:      srv%n_")) << "the client's text is escaped, never a format";
  EXPECT_TRUE(HasLine(main, "  \\| Remote:  srv%n_ +\\| Periph:- +\\| \\[ \\] HsSearch\\|"));

  // A request out shows in the pending window until it comes back.
  IOREQ r = Request(QCLOSEDRIVE);
  ASSERT_EQ(STATUS_SUCCESS, Queue(&r));
  std::vector<std::string> pending = Lines("Cdbport pending IO");
  EXPECT_TRUE(HasLine(pending, "CLOSEDRIVE  0000 -------- ---- ---- --- -------- ---- "));
  ASSERT_EQ(&r, Dequeue());
  EXPECT_EQ(Q_SUCCESS, r.Status);
  main = Lines("Cdbport");
  EXPECT_TRUE(HasLine(main, "CLOSEDRIVE  0000 -------- ---- ---- --- -------- ---- 04-00-00-00-0000 -SUCCESS-0 [0-9]+ms "));
  pending = Lines("Cdbport pending IO");
  EXPECT_EQ(0u, Count(pending, "CLOSEDRIVE")) << "the pending window empties when the last request returns";

  std::vector<UCHAR> none;
  ASSERT_EQ(STATUS_SUCCESS, H().Send(IOCTL_CDB_UNINSTALL, none, 0, 0));
  EXPECT_TRUE(HasLine(Lines("Cdbport"), "Uninstall"));
  EXPECT_EQ(0u, Client.IdOf("Cdbport pending IO")) << "the uninstall deletes the pending window";
}

TEST_F(ControlMonitor, RepeatedCheckMedia_FoldedIntoItsFirstRow) {
  ASSERT_EQ(Q_SUCCESS, Install());
  IOREQ check = Request(QCHECKMEDIA);
  for (int i = 0; i < 3; ++i) {
    check.Status = 0;
    RoundTrip(&check);
  }
  std::vector<std::string> main = Lines("Cdbport");
  EXPECT_EQ(1u, Count(main, "^CHECKMEDIA  ")) << "the repeats are folded";
  std::vector<std::string> pending = Lines("Cdbport pending IO");
  // Each count replaces the one before: the pending window keeps the rows of requests out.
  EXPECT_TRUE(HasLine(pending, "QCHECKMEDIA repetition: 2"));

  IOREQ other = Request(QCLOSEDRIVE);
  RoundTrip(&other);
  main = Lines("Cdbport");
  EXPECT_TRUE(HasLine(main, "above QCHECKMEDIA 2 repetitions."));
  EXPECT_TRUE(HasLine(main, "CLOSEDRIVE  0000 .*-SUCCESS-0 [0-9]+ms "));
}

// The engine refuses these for their lengths; the monitor reads no more than they carry (a
// copy of the whole install block from the short buffer ran past it) and says so.
TEST_F(ControlMonitor, ShortBuffers_PassedOnUndecoded) {
  NTSTATUS s;
  Install(16, &s);
  EXPECT_EQ(STATUS_NOT_IMPLEMENTED, s);
  std::vector<UCHAR> shortArgument(2);
  EXPECT_EQ(STATUS_NOT_IMPLEMENTED, H().Send(IOCTL_CDB_REQIO, shortArgument, 2, 0));
  std::vector<std::string> main = Lines("Cdbport");
  EXPECT_EQ(2u, Count(main, "^request not decoded: passed on as it came$"));
  EXPECT_EQ(0u, Count(main, "Install-"));
  EXPECT_EQ(0u, Monitor->PendingCount);

  // SetMode as the device manager sends it: one byte each way, which the engine answers as far
  // as it goes; the monitor reads that byte alone.
  ASSERT_EQ(Q_SUCCESS, Install());
  std::vector<UCHAR> mode(1, MODE_SYNC);
  ASSERT_EQ(STATUS_SUCCESS, H().Send(IOCTL_CDB_SETMODE, mode, 1, 1));
  EXPECT_TRUE(HasLine(Lines("Cdbport"), "SetMode:Async"));
}

// Requests sent and taken back on two threads at once: every row and count stays in step.
TEST_F(ControlMonitor, ConcurrentRequests_PendingWindowEmptiesAtTheEnd) {
  ASSERT_EQ(Q_SUCCESS, Install());
  constexpr int kRequests = 40;
  std::vector<IOREQ> requests(kRequests, Request(QCLOSEDRIVE));
  std::thread sender([&] {
    for (IOREQ& r : requests) ASSERT_EQ(STATUS_SUCCESS, Queue(&r));
  });
  // A dequeue finds nothing while the sender is behind; the deadline bounds the wait.
  int back = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (back < kRequests && std::chrono::steady_clock::now() < deadline) {
    if (Dequeue()) ++back;
    else std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(kRequests, back);
  EXPECT_EQ(0u, Monitor->PendingCount);
  EXPECT_EQ(0u, Count(Lines("Cdbport pending IO"), "CLOSEDRIVE"));
  EXPECT_EQ(size_t(kRequests), Count(Lines("Cdbport"), "^CLOSEDRIVE  .*-SUCCESS-"));
}

// A caller that took the top of the engine's stack just before the monitor went still sends
// to the monitor's device: the request goes on to the engine, undecoded, instead of vanishing.
TEST_F(ControlMonitor, Released_RequestsStillReachingItGoOnToTheEngine) {
  PDEVICE_OBJECT filter = IoGetAttachedDeviceReference(H().File->DeviceObject);
  ASSERT_EQ(Monitor->Device, filter);
  PmonReleaseAll();
  EXPECT_EQ(0u, Client.IdOf("Cdbport")) << "its window went";
  UCHAR version[8] = {};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_CDB_VERSION, filter, nullptr, 0, version, 5, FALSE, nullptr, nullptr);
  ASSERT_NE(nullptr, irp);
  EXPECT_EQ(STATUS_SUCCESS, IoCallDriver(filter, irp));
  EXPECT_NE(0, version[0]) << "the engine answered";
  ObDereferenceObject(filter);
  EXPECT_EQ(H().File->DeviceObject, IoGetAttachedDevice(H().File->DeviceObject)) << "detached";
}

// The rows' texts, written straight into a window of the test's own.
struct RowCase {
  const char* Name;
  IOREQ Request;
  bool Completion;
  const char* Expected;
};

IOREQ With(UCHAR Command, USHORT Options, UCHAR Status, USHORT PositionMode = 0) {
  IOREQ r = Request(Command, Options);
  r.Status = Status;
  r.PositionMode = PositionMode;
  return r;
}

// The monitor's text goes through its trace bridge, which binds to the channel on its first
// window; these tests make their windows directly, so whether a monitor started before them
// must not decide what they see.
struct ControlMonitorText : ::testing::Test {
  void SetUp() override {
    TracedWindow bind("bridge binding");
    TraceDeleteWindow(TraceCreateWindow("bridge binding"));
  }
};

TEST_F(ControlMonitorText, Rows_NameCodesOptionsAndColumns) {
  const RowCase rows[] = {
      {"unknown option bit", With(QCLOSEDRIVE, 0x4001, 0), false,
       "WARNING: Invalid QCLOSEDRIVE options.CLOSEDRIVE  4001 -------- ---- ---- --- -------- ---- "
       "MARK_BLOCK_BAD|<ENUM_16384>"},
      {"status code 1", With(QCLOSEDRIVE, 0, 1), true,
       "CLOSEDRIVE  0000 -------- ---- ---- --- -------- ---- 04-01-00-00-0000 -FIRST_DRIVER_ERROR"},
      {"in progress", With(QCLOSEDRIVE, 0, Q_IN_PROGRESS), true,
       "CLOSEDRIVE  0000 -------- ---- ---- --- -------- ---- -IN_PROGRESS"},
      {"block mode", With(QREADPOS, 0, 0, POS_LBA), true,
       "READPOS     0000        0  LBA ---- --- -------- ---- "
       "14-00-00-00-0000 -SUCCESS"},
      {"unknown mode", With(QVERIFY, 0, 0, 77), false,
       "VERIFY      0000        0 N/A     0   0 00000000    0 "},
  };
  TracedWindow w("row texts");
  for (const RowCase& c : rows) {
    RequestData none{};
    {
      TraceText out(w.Handle);
      // A request row ends its line, a completion row starts one.
      if (c.Completion) PmonCompletionRow(out, c.Request, none);
      else PmonRequestRow(out, c.Request, none);
      if (c.Completion) out.Char('\n');
    }
    std::vector<std::string> lines = w.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(c.Expected, lines[lines.size() - 2]) << c.Name;
  }
}

TEST_F(ControlMonitorText, DataDump_CutToTheEngineLengthsAndEscaped) {
  TracedWindow w("dump texts");
  const char name[] = "a\n%s";
  IOREQ r = Request(QSETNAME);
  r.Data = const_cast<char*>(name);
  r.Count = 4;  // the name's bytes: nothing beyond them is read
  RequestData data{};
  CopyRequestData(r, FALSE, &data);
  EXPECT_EQ(4u, data.Length);
  {
    TraceText out(w.Handle);
    PmonRequestRow(out, r, data);
  }
  std::vector<std::string> lines = w.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("SETNAME     0000 -------- ---- ---- --- -------- ----:61 0A 25 73 a.%s ", lines[lines.size() - 2]);
}

}  // namespace
