// The device manager's API trace: switched on through its control device, the ring of lines a
// reader takes, the manager's calls and their rule checks, and the ring's wrap.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cdbport/media_info.h>

#include "api_trace.h"
#include "edm_records.h"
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

std::vector<std::string> Warnings(const std::vector<Line>& Lines) {
  std::vector<std::string> w;
  for (const Line& l : Lines)
    if (l.Warning) w.push_back(l.Text);
  return w;
}

// The rules of the drive list, the drive number and the options, one request a row, in this
// order on one open drive: a row may lean on the rows before it.
struct RuleCase {
  const char* Shows;
  UCHAR Command;
  USHORT Options;
  ULONG Block;
  bool DirtyData;  // the record sent has a byte set that the engine fills in
  const char* Warning;  // null: the request is clean
};
const RuleCase kRuleCases[] = {
    {"a list continued before it began", QCONFIGNEXT, 0, 0, false, "WARNING: QCONFIGNEXT without QCONFIGFIRST."},
    {"a list asked with a filled record", QCONFIGFIRST, 0, 0, true, "WARNING: DRIVER_CONFIG is not clear."},
    {"a list asked with an option it does not take", QCONFIGFIRST, MARK_BLOCK_BAD, 0, false,
     "WARNING: Invalid QCONFIGFIRST options."},
    {"a list asked as the rules say", QCONFIGFIRST, UNSAFE_POSSIBLE | CLEAR_ERROR, 0, false, nullptr},
    {"a list continued with an option it does not take", QCONFIGNEXT, NO_AUTO_START, 0, false,
     "WARNING: Invalid QCONFIGNEXT options."},
    {"a list continued as the rules say", QCONFIGNEXT, UNSAFE_POSSIBLE, 0, false, nullptr},
    {"a drive past the list opened", QOPENDRIVE, 0, 0x50, false, "WARNING: QOPENDRIVE drive out of range."},
    {"a drive of the list opened", QOPENDRIVE, 0, 1, false, nullptr},
    {"a drive opened with an option", QOPENDRIVE, EJECT_MEDIA, 0, false, "WARNING: Invalid QOPENDRIVE options."},
    {"a step down with an option", QSTEPDOWN, PERFORM_RETRYS, 0, false, "WARNING: Invalid QSTEPDOWN options."},
    {"a media check asking for the ATIP", QCHECKMEDIA, ASYNC_CLOSEMEDIA, 0, false, nullptr},
    {"a media check with an eject", QCHECKMEDIA, EJECT_MEDIA, 0, false, "WARNING: Invalid QCHECKMEDIA options."},
    {"a drive path polled", QDRIVEPATH, IOREQ_POLLING, 0, false, nullptr},
    {"a drive path with an option", QDRIVEPATH, NO_AUTO_START, 0, false, "WARNING: Invalid QDRIVEPATH options."},
    {"media opened with a filled record", QOPENMEDIA, 0, 0, true, "WARNING: MEDIA_INFO is not clear."},
};

TEST_F(ApiTrace, RuleChecks_TableOfBreachesAndCleanRequests) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EDM_HANDLE e = DeviceAt(kRecorder);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e));
  Take(ring);
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.Shows);
    // Room for the largest record of these commands.
    UCHAR data[sizeof(DRIVER_CONFIG)] = {};
    if (c.DirtyData) data[offsetof(DRIVER_CONFIG, Reserved12)] = 1;
    SentRequest r(c.Command);
    r.Request.Options = c.Options;
    r.Request.Block = c.Block;
    r.Request.Data = data;
    r.Request.Count = c.Command == QDRIVEPATH ? 4 : 0;
    Run(e, r);
    std::vector<Line> lines = Take(ring);
    const std::vector<std::string> expected = c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{};
    EXPECT_EQ(expected, Warnings(lines)) << Dump(lines);
  }
  EXPECT_EQ(Q_SUCCESS, CloseAndWait(e));
}

// A client the trace knows only by the control requests it sees pass on a driver's own session:
// installed, and on request a drive and a medium open whose record the test chooses. The
// emulated drives open no medium with some of these records (one not formatted yet, say).
class SeenClient {
 public:
  SeenClient() {
    DRIVER_CONFIG install{};  // its first word takes the answer: 0, installed
    EdmTraceBeforeControl(Key(), IOCTL_CDB_INSTALL, &install, sizeof(install));
    EdmTraceAfterControl(Key(), IOCTL_CDB_INSTALL, &install, sizeof(install), STATUS_SUCCESS);
  }
  // Opens the drive and a medium with this record.
  void OpenMedium(USHORT MediaStatus) {
    UCHAR record[EDM_OPEN_RECORD_SIZE] = {};
    Done(Sent(QOPENDRIVE, record));
    MEDIA_INFO media{};
    IOREQ& open = Sent(QOPENMEDIA, &media);
    media.StatusBits = MediaStatus;
    media.FeatureBits = MF_SESSIONS;
    Done(open);
  }
  IOREQ& Sent(UCHAR Command, PVOID Data, USHORT Count = 0, ULONG Block = 0) {
    Request = {};
    Request.Command = Command;
    Request.Data = Data;
    Request.Count = Count;
    Request.Block = Block;
    IOREQ* p = &Request;
    EdmTraceBeforeControl(Key(), IOCTL_CDB_REQIO, &p, sizeof(p));
    return Request;
  }
  void Done(IOREQ& R) {
    R.Status = Q_SUCCESS;
    IOREQ* p = &R;
    EdmTraceAfterControl(Key(), IOCTL_CDB_DEQUEUEIO, &p, sizeof(p), STATUS_SUCCESS);
  }

 private:
  PDEVICE_OBJECT Key() { return reinterpret_cast<PDEVICE_OBJECT>(this); }
  IOREQ Request{};
};

// The engine's records of a blank CD-R and a pressed disc; a protected one; a cartridge that
// takes a format and has none yet.
constexpr USHORT kBlankWriteOnce = MI_FORMATTED | MI_WRITEABLE | MI_UNREADABLE | MI_EOD;
constexpr USHORT kPressed = MI_FORMATTED | MI_CLOSED;
constexpr USHORT kProtected = MI_FORMATTED | MI_WRITE_PROTECT;
constexpr USHORT kUnformatted = MI_WRITEABLE | MI_FORMATTABLE;

struct MediaCase {
  const char* Shows;
  USHORT Status;
  UCHAR Before;  // a command done on the medium first (0: none)
  UCHAR Command;
  USHORT Count;
  const char* Warning;  // null: the request is clean
};
const MediaCase kMediaCases[] = {
    {"a blank disc written", kBlankWriteOnce, 0, QWRITE, 32, nullptr},
    {"a blank disc read", kBlankWriteOnce, 0, QREAD, 32, "WARNING: Read of unreadable media."},
    {"a blank disc read where it was written", kBlankWriteOnce, QWRITE, QREAD, 32, nullptr},
    {"a blank write-once disc formatted", kBlankWriteOnce, 0, QFORMAT, 0, "WARNING: Format of unformattable media."},
    {"a pressed disc read", kPressed, 0, QREAD, 32, nullptr},
    {"a pressed disc written", kPressed, 0, QWRITE, 32, "WARNING: Write to unwritable media."},
    {"a filemark on a pressed disc", kPressed, 0, QWRITEFILEMARK, 0, "WARNING: Write to unwritable media."},
    {"a protected disc written", kProtected, 0, QWRITE, 32, "WARNING: Write to write protected media."},
    {"an unformatted medium read", kUnformatted, 0, QREAD, 32, "WARNING: I/O to unformatted media."},
    {"an unformatted medium written", kUnformatted, 0, QWRITE, 32, "WARNING: I/O to unformatted media."},
    {"an unformatted medium positioned", kUnformatted, 0, QREAD, 0, nullptr},
    {"an unformatted medium formatted", kUnformatted, 0, QFORMAT, 0, nullptr},
    {"a medium read once formatted", kUnformatted, QFORMAT, QREAD, 32, nullptr},
};

TEST_F(ApiTrace, MediaRules_TableOfRecordsAndRequests) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  std::vector<UCHAR> data(32 * 2048);
  for (const MediaCase& c : kMediaCases) {
    SCOPED_TRACE(c.Shows);
    EdmTraceForgetSessions();  // each row a client of its own
    SeenClient client;
    client.OpenMedium(c.Status);
    if (c.Before) client.Done(client.Sent(c.Before, data.data(), c.Before == QWRITE ? 32 : 0));
    Take(ring);
    client.Sent(c.Command, data.data(), c.Count);
    std::vector<Line> lines = Take(ring);
    const std::vector<std::string> expected = c.Warning ? std::vector<std::string>{c.Warning} : std::vector<std::string>{};
    EXPECT_EQ(expected, Warnings(lines)) << Dump(lines);
  }
  EdmTraceForgetSessions();
}

// The manager asks whether a stored configuration (or one it is given) is served by sending it
// as the record of a QCONFIGFIRST on the driver's own session.
TEST_F(ApiTrace, ManagersConfigurationCheck_NoBreachAndTheListKeepsItsCount) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EdmTraceForgetSessions();
  SeenClient manager;
  DRIVER_CONFIG listed{};
  manager.Done(manager.Sent(QCONFIGFIRST, &listed, sizeof(listed)));
  for (int drive = 2; drive <= 4; ++drive) manager.Done(manager.Sent(QCONFIGNEXT, &listed, sizeof(listed)));
  DRIVER_CONFIG stored{};
  std::strcpy(stored.Vendor, "ZEV");
  std::strcpy(stored.Product, "VIRTUAL RECORDER");
  stored.TargetId = 2;
  Take(ring);
  manager.Done(manager.Sent(QCONFIGFIRST, &stored, sizeof(stored)));
  UCHAR record[EDM_OPEN_RECORD_SIZE] = {};
  manager.Sent(QOPENDRIVE, record, 0, 4);
  std::vector<Line> lines = Take(ring);
  EXPECT_TRUE(Warnings(lines).empty()) << "the last of four drives\n" << Dump(lines);
  manager.Sent(QOPENDRIVE, record, 0, 5);
  lines = Take(ring);
  EXPECT_EQ(std::vector<std::string>{"WARNING: QOPENDRIVE drive out of range."}, Warnings(lines)) << Dump(lines);
  EdmTraceForgetSessions();
}

TEST_F(ApiTrace, DriverFree_ReportsBuffersStillOutAndMakesTheMissingUninstall) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EdmDriverContext* driver = EdmDriverByIdentifier(EDM_DRIVER_CDBPORT);
  ASSERT_NE(nullptr, driver);
  ASSERT_EQ(Q_SUCCESS, EdmDriverInstall(driver));
  PVOID kept = EdmBufferAlloc(nullptr, 100);
  PVOID given = EdmBufferAlloc(nullptr, 60);
  ASSERT_NE(nullptr, kept);
  EdmBufferFree(nullptr, given);
  Take(ring);
  // The shutdown's teardown releases the driver.
  EdmTeardown();
  std::vector<Line> lines = Take(ring);
  char block[80];
  snprintf(block, sizeof(block), "Block addr: %lx, Block size: 100", (unsigned long)(ULONG_PTR)kept);
  const std::vector<std::string> expected = {"WARNING: All driver memory was not freed before DriverFree", block};
  EXPECT_EQ(expected, Warnings(lines)) << Dump(lines);
  size_t free = lines.size(), error = lines.size(), uninstall = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].Text == "DriverFree") free = i;
    if (lines[i].Text == "ERROR: Installed 1 times without Uninstall") error = i;
    if (lines[i].Text == "Uninstall") uninstall = i;
  }
  ASSERT_LT(uninstall, lines.size()) << "the missing uninstall is made\n" << Dump(lines);
  EXPECT_LT(free, error) << Dump(lines);
  EXPECT_LT(error, uninstall) << Dump(lines);
  EXPECT_EQ(EDM_ENTRY_ERROR, lines[error].State);
}

TEST_F(ApiTrace, DriverFree_CleanReleaseWritesNoWarning) {
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EdmFree(EdmBufferAlloc(nullptr, 100));
  Take(ring);
  EdmTeardown();
  std::vector<Line> lines = Take(ring);
  EXPECT_EQ(1u, Count(lines, "DriverFree")) << Dump(lines);
  EXPECT_EQ(0u, Count(lines, "ERROR:")) << Dump(lines);
  EXPECT_TRUE(Warnings(lines).empty()) << Dump(lines);
}

TEST_F(ApiTrace, BlankWriteOnceDisc_SessionSeeksAreCleanAndReadsWarned) {
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->ChangeMedium('E', "media/R.img", "CD-R", &error)) << error;
  EdmTraceBuffer* ring = SwitchOn();
  ASSERT_NE(nullptr, ring);
  EDM_HANDLE e = DeviceAt(kRecorder);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(e));
  MEDIA_INFO info{};
  SentRequest open(QOPENMEDIA);
  open.Request.Data = &info;
  // A new disc answers "new media" first.
  for (int i = 0; i < 3 && QCode(Run(e, open)) != Q_SUCCESS; ++i) open.Done = false;
  ASSERT_TRUE(info.StatusBits & MI_UNREADABLE) << "a blank disc reads nothing";
  ASSERT_FALSE(info.StatusBits & MI_CLOSED) << "no session closed yet";
  Take(ring);
  // The optical layer finds a blank disc's sessions with reads of no blocks.
  for (USHORT mode : {POS_SESS, POS_ESES}) {
    SentRequest seek(QREAD);
    seek.Request.PositionMode = mode;
    seek.Request.Block = 0xFFFFFFFF;
    Run(e, seek);
  }
  std::vector<Line> lines = Take(ring);
  EXPECT_TRUE(Warnings(lines).empty()) << Dump(lines);
  std::vector<UCHAR> block(2048);
  SentRequest read(QREAD);
  read.Request.Data = block.data();
  read.Request.Count = 1;
  Run(e, read);
  lines = Take(ring);
  EXPECT_EQ(std::vector<std::string>{"WARNING: Read of unreadable media."}, Warnings(lines)) << Dump(lines);
  SentRequest close(QCLOSEMEDIA);
  Run(e, close);
  EXPECT_EQ(Q_SUCCESS, CloseAndWait(e));
}

// A program's handle of the manager's control device: it reads the ring by copy.
class ProgramReader {
 public:
  explicit ProgramReader(const IO_CALLER& Caller) {
    EXPECT_EQ(STATUS_SUCCESS, NtCreateFileObjectAs(&Caller, u"\\??\\edmcore", FILE_GENERIC_READ, 0, FILE_OPEN, 0,
                                                   &File, nullptr));
  }
  ~ProgramReader() {
    if (File) NtCloseFile(File);
  }
  NTSTATUS Send(ULONG Code, PVOID Out = nullptr, ULONG OutLength = 0, ULONG* Returned = nullptr) {
    ULONG got = 0;
    NTSTATUS s = NtDeviceIoControl(File, Code, nullptr, 0, Out, OutLength, &got);
    if (Returned) *Returned = got;
    return s;
  }
  PFILE_OBJECT File = nullptr;
};

TEST_F(ApiTrace, ProgramReader_SwitchesOnWithoutAnAddressAndTakesLinesByCopy) {
  const IO_CALLER admin = {7, 1, FALSE, TRUE, {}, "Administrator"};
  ProgramReader program(admin);
  auto copy = std::make_unique<EdmTraceBuffer>();
  ULONG got = 1;
  EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, program.Send(IOCTL_EDM_TRACE_READ, copy.get(), sizeof(*copy), &got))
      << "nothing to read while the trace is off";
  ULONG_PTR address = 0;
  EXPECT_EQ(EDM_TRACE_SWITCHED, program.Send(IOCTL_EDM_TRACE_ON, &address, sizeof(address), &got));
  EXPECT_EQ(0u, got) << "a program is given no address in the kernel";
  EXPECT_TRUE(EdmTraceActive());

  EdmTraceLine("first");
  EdmTraceWarning("WARNING: second");
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, program.Send(IOCTL_EDM_TRACE_READ, copy.get(), sizeof(*copy) - 1, &got));
  ASSERT_EQ(STATUS_SUCCESS, program.Send(IOCTL_EDM_TRACE_READ, copy.get(), sizeof(*copy), &got));
  EXPECT_EQ(sizeof(EdmTraceBuffer), got);
  std::vector<Line> lines = Take(copy.get());
  ASSERT_EQ(2u, lines.size()) << Dump(lines);
  EXPECT_EQ("first", lines[0].Text);
  EXPECT_EQ(1, lines[1].Warning);
  // The copy took them: the next read holds only what came after, and nothing is marked as
  // written over an entry not taken.
  EdmTraceLine("third");
  ASSERT_EQ(STATUS_SUCCESS, program.Send(IOCTL_EDM_TRACE_READ, copy.get(), sizeof(*copy), &got));
  lines = Take(copy.get());
  ASSERT_EQ(1u, lines.size()) << Dump(lines);
  EXPECT_EQ("third", lines[0].Text);
  EXPECT_EQ(EDM_ENTRY_CALL, lines[0].State);

  EXPECT_EQ(EDM_TRACE_SWITCHED, program.Send(IOCTL_EDM_TRACE_OFF));
  EXPECT_FALSE(EdmTraceActive());
}

TEST_F(ApiTrace, ProgramReader_PlainUserIsRefusedEveryTraceRequest) {
  SwitchOn();
  const IO_CALLER user = {8, 1, FALSE, FALSE, {}, "user"};
  ProgramReader program(user);
  auto copy = std::make_unique<EdmTraceBuffer>();
  for (ULONG code : {IOCTL_EDM_TRACE_ON, IOCTL_EDM_TRACE_READ, IOCTL_EDM_TRACE_OFF}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(STATUS_ACCESS_DENIED, program.Send(code, copy.get(), sizeof(*copy)));
  }
  EXPECT_TRUE(EdmTraceActive());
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
