// The diagnostics display in this process against the test machine's diagnostics channel: the
// test writes trace windows through the device as any writer does, and drives the display as
// the main window's timer and the shell's command lines do.
#include <common/file_io.h>
#include <common/window_helpers.h>
#include <shell32/shell_folders.h>
#include <diag/wire/diag_ioctl.h>
#include <gtest/gtest.h>
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag_client.h"
#include "diag_program.h"
#include "display_window.h"
#include "machine_environment.h"
#include "responder_transcript.h"

namespace {

constexpr UINT kFileDialog = 1536;

// A writer of trace windows with a handle of its own; its windows go with the handle.
struct TraceWriter {
  HANDLE Device = CreateFileA("\\\\.\\BQDIAGV", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ~TraceWriter() { CloseHandle(Device); }
  bool Ask(DWORD Code, std::vector<char>& Block) {
    DWORD returned = 0;
    return DeviceIoControl(Device, Code, Block.data(), DWORD(Block.size()), Block.data(), DWORD(Block.size()),
                           &returned, nullptr);
  }
  ULONG Create(const std::string& Name) {
    std::vector<char> block(64, 0);
    std::memcpy(block.data(), Name.c_str(), Name.size());
    if (!Ask(DIAG_IOCTL_CREATE_WINDOW, block)) return 0;
    ULONG window;
    std::memcpy(&window, block.data(), 4);
    return window;
  }
  void Write(ULONG Window, const std::string& Text) {
    std::vector<char> block(Text.size() + 17, 0);
    std::memcpy(block.data(), &Window, 4);
    std::memcpy(block.data() + 4, Text.c_str(), Text.size());
    ASSERT_TRUE(Ask(DIAG_IOCTL_WRITE_TEXT, block));
  }
  void Trim(ULONG Window, ULONG Lines) {
    std::vector<char> block(16, 0);
    std::memcpy(block.data(), &Window, 4);
    std::memcpy(block.data() + 4, &Lines, 4);
    ASSERT_TRUE(Ask(DIAG_IOCTL_TRIM, block));
  }
};

std::string Tree(HWND Window) {
  std::string text(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, text.data(), DWORD(text.size()));
  text.resize(text.size() - 1);
  return text;
}

std::string FileText(const std::string& Path) {
  HANDLE file = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text(64 * 1024, '\0');
  DWORD done = 0;
  if (!::ReadFile(file, text.data(), DWORD(text.size()), &done, nullptr)) done = 0;
  text.resize(done);
  CloseHandle(file);
  return text;
}

struct Display : ::testing::Test {
  void SetUp() override {
    test::StartMachine();
    GuiResponderReset(TRUE);
    KernelShellReset(&DiagProgram());
    DiagDisplayReset();
    // The test holds the program: the last display window closed must not post a quit message
    // into this thread's queue.
    ResidentAddRef();
    ASSERT_TRUE(DiagProgram().Init(nullptr)) << "the channel answers its version";
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    Folder = std::string(temp) + "diagdump";
    CreateDirectoryA(Folder.c_str(), nullptr);
  }
  void TearDown() override {
    DiagDisplayReset();
    DiagClientClose();
    KernelShellReset(nullptr);
    EXPECT_EQ(0u, GuiResponderUnanswered()) << test::ResponderTranscript();
    GuiResponderReset(FALSE);
  }
  // The display window of the trace window named Name, or null.
  static DiagWin* Shown(const std::string& Name) {
    for (DiagWin* w = DiagWindows(); w; w = w->Next)
      if (w->Title == Name) return w;
    return nullptr;
  }
  static int Shown() {
    int n = 0;
    for (DiagWin* w = DiagWindows(); w; w = w->Next) ++n;
    return n;
  }
  // One timer step that updates the windows: the machine's own trace windows may come or go at
  // any time, and a step that sees that rebuilds instead, so the count is taken first.
  static void Step() {
    DiagRebuildWindows();
    DiagTimerStep();
  }
  // A trace window named Name with Text written, shown by a command line's rebuild.
  DiagWin* ShowNew(const std::string& Name, const std::string& Text, ULONG* Id = nullptr) {
    const ULONG id = Writer.Create(Name);
    EXPECT_NE(0u, id) << Name;
    if (!Text.empty()) Writer.Write(id, Text);
    if (Id) *Id = id;
    KernelShellRunLine("");
    return Shown(Name);
  }
  // A path in the test's folder where no file is yet.
  std::string FreshFile(const std::string& Name) {
    const std::string path = Folder + "\\" + Name;
    FileDelete(path.c_str());
    return path;
  }
  // A file chosen in the dump or log dialog, answered as the user answers it.
  void Choose(DiagWin* W, UINT Command, const std::string& Path, const char* Overwrite = nullptr) {
    ASSERT_TRUE(GuiResponderQueueAnswer("dialog", ("id=" + std::to_string(kFileDialog)).c_str(),
                                        ("set 1152 \"" + Path + "\"; press IDOK").c_str(), 0));
    if (Overwrite) {
      ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", Overwrite, 0));
    }
    SendMessageA(W->Window, WM_COMMAND, Command, 0);
  }
  TraceWriter Writer;
  std::string Folder;
};

TEST_F(Display, OneWindowPerTraceWindowShowsLinesAsTheyComeAndFollowsLaterWindows) {
  const ULONG alpha = Writer.Create("Alpha");
  ASSERT_NE(0u, alpha);
  Writer.Write(alpha, "one\ntwo\nthree\n");
  KernelShellRunLine("");
  DiagWin* w = Shown("Alpha");
  ASSERT_NE(nullptr, w);
  EXPECT_NE(std::string::npos, Tree(w->Window).find("ZEVDiagnosticWindow")) << Tree(w->Window);
  EXPECT_NE(std::string::npos, Tree(w->Window).find("\"Alpha\"")) << Tree(w->Window);
  EXPECT_EQ(std::string::npos, Tree(w->Window).find("hidden")) << "shown once its settings are loaded";
  EXPECT_EQ(3u, w->Count) << "an empty open line is not shown";

  // A line in the making is shown as the last line; complete lines follow.
  Writer.Write(alpha, "four");
  Step();
  EXPECT_EQ(4u, w->Count);
  EXPECT_EQ(4u, w->LastLength);
  Writer.Write(alpha, "\n");
  Step();
  EXPECT_EQ(4u, w->Count);
  EXPECT_EQ(kLastComplete, w->LastLength);

  // A window made later gets a display window at the next step; a later command line makes no
  // second one for a window already shown.
  const int before = Shown();
  const ULONG beta = Writer.Create("Beta");
  ASSERT_NE(0u, beta);
  DiagTimerStep();
  ASSERT_NE(nullptr, Shown("Beta"));
  EXPECT_EQ(before + 1, Shown());
  KernelShellRunLine("anything");
  EXPECT_EQ(before + 1, Shown());

  // Closing any of them closes all.
  SendMessageA(w->Window, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, Shown());
  EXPECT_EQ(1, KernelShellResidentCount()) << "only the test's own reference is left";
}

TEST_F(Display, ViewFollowsTheEndOrKeepsItsLinesWhileOldOnesGo) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  ULONG id = 0;
  DiagWin* w = ShowNew("Scroller", text, &id);
  ASSERT_NE(nullptr, w);
  ASSERT_GT(w->Vertical.Range(), 0);
  // Painting measures the rows it draws: the widest of them sets the horizontal range.
  UpdateWindow(w->Window);
  EXPECT_GT(w->Widest, 2 * w->CharWidth);
  SendMessageA(w->Window, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(w->Vertical.Range(), w->Vertical.Position());
  Writer.Write(id, "more\n");
  Step();
  EXPECT_EQ(w->Vertical.Range(), w->Vertical.Position()) << "new lines keep the view at the end";

  // Scrolled up, the same lines stay in view while the driver drops old ones.
  SendMessageA(w->Window, WM_KEYDOWN, VK_HOME, 0);
  SendMessageA(w->Window, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(w->Window, WM_KEYDOWN, VK_DOWN, 0);
  const LONG y = w->Vertical.Position();
  ASSERT_EQ(2 * w->LineHeight, y);
  const ULONG topLine = w->First + ULONG(y / w->LineHeight);
  Writer.Trim(id, 99);
  Step();
  EXPECT_EQ(topLine, w->First + ULONG(w->Vertical.Position() / w->LineHeight));

  SendMessageA(w->Window, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(w->Vertical.Range(), w->Vertical.Position());
}

TEST_F(Display, MarksToggleByDoubleClickAndGoWithTheirLines) {
  ULONG id = 0;
  DiagWin* w = ShowNew("Marker", "a\nb\nc\nd\n", &id);
  ASSERT_NE(nullptr, w);
  SendMessageA(w->Window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 0));
  SendMessageA(w->Window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, w->LineHeight * 2));
  EXPECT_EQ((std::set<ULONG>{w->First, w->First + 2}), w->Marks);
  SendMessageA(w->Window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, w->LineHeight * 2));
  EXPECT_EQ((std::set<ULONG>{w->First}), w->Marks) << "a second double click takes the mark away";
  Writer.Trim(id, 2);
  Step();
  EXPECT_TRUE(w->Marks.empty()) << "a mark on a dropped line disappears";

  // After Reset only the line open at that moment and those after it are shown.
  SendMessageA(w->Window, WM_COMMAND, kCmdReset, 0);
  Writer.Write(id, "e\n");
  Step();
  EXPECT_EQ(1u, w->Count);
}

// The text of the lines the channel holds for the window of Id, each ended with CR LF, as a
// reader of the test's own reads them.
std::string ChannelText(ULONG Id) {
  const ULONG reader = DiagClientOpenReader(Id);
  ULONG open = 0, length = 0;
  const ULONG oldest = DiagClientReaderState(reader, &open, &length, nullptr);
  std::string text;
  for (ULONG n = oldest; n < open || (n == open && length); ++n) {
    char line[300];
    text.append(line, DiagClientReadLine(reader, n, 0, line, sizeof line));
    text += "\r\n";
  }
  DiagClientCloseReader(reader);
  return text;
}

TEST_F(Display, DumpWritesTheHeldLinesOnceAndOverwritesWhenTold) {
  ULONG id = 0;
  DiagWin* w = ShowNew("Dumper", "first line\nsecond line\nopen", &id);
  ASSERT_NE(nullptr, w);
  const std::string path = FreshFile("DUMP.TXT");
  Choose(w, kCmdDump, path);
  ASSERT_EQ(path, w->FileName);
  Step();
  EXPECT_EQ(ChannelText(w->TraceId), FileText(path)) << "a dump includes an open line with text";
  EXPECT_EQ("first line\r\nsecond line\r\nopen\r\n", FileText(path));
  EXPECT_TRUE(w->FileName.empty()) << "the dump ends; Dump and Log are offered again";

  // Told to overwrite, the second dump replaces the first.
  Writer.Write(id, "\nthird\n");
  Choose(w, kCmdDump, path, "yes");
  Step();
  EXPECT_EQ("first line\r\nsecond line\r\nopen\r\nthird\r\n", FileText(path)) << "replaced, not appended";
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("already exists")) << test::ResponderTranscript();
  // Cancelled, nothing is written.
  ASSERT_TRUE(GuiResponderQueueAnswer("dialog", "id=1536", "press IDCANCEL", 0));
  SendMessageA(w->Window, WM_COMMAND, kCmdDump, 0);
  EXPECT_TRUE(w->FileName.empty());
}

TEST_F(Display, LogAppendsCompleteLinesInBatchesUntilStopped) {
  ULONG id = 0;
  DiagWin* w = ShowNew("Logger", "a\nb\n", &id);
  ASSERT_NE(nullptr, w);
  const std::string path = FreshFile("LOG.TXT");
  Choose(w, kCmdLog, path);
  Step();
  EXPECT_EQ("a\r\nb\r\n", FileText(path)) << "the backlog is above a third of the lines shown";
  Writer.Write(id, "c\nd\ne\nhalf");
  Step();
  EXPECT_EQ("a\r\nb\r\nc\r\nd\r\ne\r\n", FileText(path)) << "later batches go behind the first";
  EXPECT_EQ(path, w->FileName) << "still logging";
  SendMessageA(w->Window, WM_COMMAND, kCmdStopLogging, 0);
  Step();
  EXPECT_EQ(ChannelText(w->TraceId), FileText(path)) << "stopping writes the rest, the open line too";
  EXPECT_TRUE(w->FileName.empty());
}

TEST_F(Display, SettingsGoToTheUsersApplicationDataAndKeepThePlacement) {
  char appData[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, appData)));
  EXPECT_EQ(std::string(appData) + "\\bqdiag.ini", DiagSettingsPath());
  FileDelete(DiagSettingsPath().c_str());  // what an earlier run of this test kept

  DiagWin* w = ShowNew("Placed", "");
  ASSERT_NE(nullptr, w);
  Window::Move(w->Window, 40, 50, 200, 150);

  // A font picked in the dialog is used at once and kept in the window's section; a cancelled
  // dialog changes nothing.
  const int lineHeight = w->LineHeight;
  ASSERT_TRUE(GuiResponderQueueAnswer("dialog", "id=1543", "select 1138 4; press IDOK", 0));
  SendMessageA(w->Window, WM_COMMAND, kCmdSelectFont, 0);
  EXPECT_GT(w->LineHeight, lineHeight);
  const int picked = w->LineHeight;
  ASSERT_TRUE(GuiResponderQueueAnswer("dialog", "id=1543", "select 1138 0; press IDCANCEL", 0));
  SendMessageA(w->Window, WM_COMMAND, kCmdSelectFont, 0);
  EXPECT_EQ(picked, w->LineHeight);
  DiagWinCloseAll(nullptr);

  // Reopened, the window comes back where it was.
  DiagDisplayReset();
  DiagTimerStep();
  DiagWin* reopened = Shown("Placed");
  ASSERT_NE(nullptr, reopened);
  EXPECT_EQ(picked, reopened->LineHeight) << "the stored font";
  const RECT r = Window::ChildRect(reopened->Window);
  EXPECT_EQ((std::vector<LONG>{40, 50, 200, 150}), (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
}

}  // namespace
