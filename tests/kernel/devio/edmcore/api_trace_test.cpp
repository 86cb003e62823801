// The device manager's API trace: switched on through its control device, the ring of lines a
// reader takes, the manager's calls and their rule checks, and the ring's wrap.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api_trace.h"
#include "device_manager_machine.h"

namespace {

constexpr UCHAR kRecorder = 1;

// One handle of the manager's control device, as a kernel reader holds it.
class TraceSwitch {
 public:
  TraceSwitch() { EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\Device\\edmcore", &File)); }
  ~TraceSwitch() {
    if (File) NtCloseFile(File);
  }
  NTSTATUS Send(ULONG Code, ULONG_PTR* Address = nullptr, ULONG Out = sizeof(ULONG_PTR)) {
    ULONG_PTR reply = 0;
    ULONG returned = 0;
    NTSTATUS s = NtDeviceIoControl(File, Code, nullptr, 0, &reply, Out, &returned);
    if (Address) *Address = returned == sizeof(reply) ? reply : 0;
    return s;
  }
  PFILE_OBJECT File = nullptr;
};

struct Line {
  UCHAR State;
  UCHAR Warning;
  std::string Text;
};

// Takes every entry written since the last take, oldest first, as a reader does.
std::vector<Line> Take(EdmTraceBuffer* Ring) {
  std::vector<Line> lines;
  for (ULONG i = 1; i <= EDM_TRACE_ENTRY_COUNT; ++i) {
    EdmTraceEntry& e = Ring->Entries[(Ring->Last + i) % EDM_TRACE_ENTRY_COUNT];
    if (e.State == EDM_ENTRY_FREE) continue;
    lines.push_back({e.State, e.Warning, std::string(e.Text, strnlen(e.Text, sizeof(e.Text)))});
    e.State = EDM_ENTRY_FREE;
  }
  return lines;
}

size_t Count(const std::vector<Line>& Lines, const std::string& Text, UCHAR Warning = 0) {
  size_t n = 0;
  for (const Line& l : Lines) n += l.Text.find(Text) != std::string::npos && l.Warning == Warning;
  return n;
}

std::string Dump(const std::vector<Line>& Lines) {
  std::string s;
  for (const Line& l : Lines) s += (l.Warning ? "! " : "  ") + l.Text + "\n";
  return s;
}

class ApiTrace : public DeviceManagerMachine {
 protected:
  void TearDown() override {
    Handle.reset();
    DeviceManagerMachine::TearDown();
  }
  // The handle is opened once the manager runs (the fixture starts it).
  TraceSwitch& Switch() {
    if (!Handle) Handle = std::make_unique<TraceSwitch>();
    return *Handle;
  }
  EdmTraceBuffer* SwitchOn() {
    ULONG_PTR address = 0;
    EXPECT_EQ(EDM_TRACE_SWITCHED, Switch().Send(IOCTL_EDM_TRACE_ON, &address));
    return reinterpret_cast<EdmTraceBuffer*>(address);
  }
  std::unique_ptr<TraceSwitch> Handle;
};

TEST_F(ApiTrace, HealthyDrive_CallsAndCompletionsWithoutWarnings) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EXPECT_EQ(ring, SwitchOn()) << "switched on twice, the same ring";
  EDM_HANDLE e = DeviceAt(kRecorder);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e));
  SentRequest check(QCHECKMEDIA);
  Run(e, check);
  ASSERT_EQ(Q_SUCCESS, CloseAndWait(e));

  std::vector<Line> lines = Take(ring);
  EXPECT_EQ(1u, Count(lines, "Install:")) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, "  rc = 00h")) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, "  OPENDRIVE0000 --------")) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, "  OPENDRIVE0000 = 00-")) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, " CHECKMEDIA0000 = ")) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, " CLOSEDRIVE0000 = 00-")) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, "Uninstall")) << Dump(lines);
  for (const Line& l : lines) EXPECT_EQ(0, l.Warning) << l.Text;

  EXPECT_EQ(EDM_TRACE_SWITCHED, Switch().Send(IOCTL_EDM_TRACE_OFF));
  EXPECT_FALSE(EdmTraceActive());
}

TEST_F(ApiTrace, RuleBreaches_WriteFlaggedWarnings) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EDM_HANDLE e = DeviceAt(kRecorder);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e));
  // A write with options the command does not take, and a reserved field set; no media open.
  SentRequest write(QWRITE);
  write.Request.Options = 0x4000;
  write.Request.Reserved32 = 1;
  Run(e, write);
  ASSERT_EQ(Q_SUCCESS, CloseAndWait(e));
  std::vector<Line> lines = Take(ring);
  EXPECT_EQ(1u, Count(lines, "WARNING: Invalid QWRITE options.", 1)) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, "WARNING: IOREQ reserved field is not clear.", 1)) << Dump(lines);
  EXPECT_EQ(1u, Count(lines, "WARNING: Media Not Open.", 1)) << Dump(lines);
}

TEST_F(ApiTrace, Ring_WrapsAndMarksEntriesNotTaken) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EdmTraceLine("line 0");
  const ULONG first = ring->Last;
  for (ULONG i = 1; i <= EDM_TRACE_ENTRY_COUNT; ++i) EdmTraceLine("line %lu", (unsigned long)i);
  EXPECT_EQ(first, ring->Last) << "the 341st line is written over the first";
  EXPECT_EQ(EDM_ENTRY_OVERWRITTEN, ring->Entries[first].State);
  EXPECT_EQ("line 340", std::string(ring->Entries[first].Text));
  // A long line, from a drive's names say, is cut to the entry and escaped.
  Take(ring);
  EdmTraceLine("%s\n%s", std::string(120, 'x').c_str(), "tail");
  EdmTraceEntry& e = ring->Entries[ring->Last];
  EXPECT_EQ(EDM_TRACE_TEXT_SIZE - 1, strnlen(e.Text, sizeof(e.Text)));
  EXPECT_EQ(std::string(EDM_TRACE_TEXT_SIZE - 1, 'x'), std::string(e.Text));
}

}  // namespace
