// The diagnostics display in this process against the test machine's diagnostics channel: the
// test writes trace windows through the device as any writer does, and drives the display as
// the main window's timer and the shell's command lines do.
#include <common/file_io.h>
#include <common/window_helpers.h>
#include <shell32/shell_folders.h>
#include <diag/wire/diag_ioctl.h>
#include <gtest/gtest.h>
#include <image_resources/image_resources.h>
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag_client.h"
#include "diag_program.h"
#include "display_window.h"
#include "machine_environment.h"
#include "responder_transcript.h"
#include "../../platform/window_ui/window_golden.h"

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
  HANDLE file = FileOpen(Path.c_str());
  std::string text(64 * 1024, '\0');
  text.resize(FileRead(file, text.data(), DWORD(text.size())));
  FileClose(file);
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
  // The dump or log dialog answered with Path, as the user answers it.
  static void AnswerFileDialog(const std::string& Path) {
    ASSERT_TRUE(GuiResponderQueueAnswer("dialog", ("id=" + std::to_string(kFileDialog)).c_str(),
                                        ("set 1152 \"" + Path + "\"; press IDOK").c_str(), 0));
  }
  // A file chosen in the dump or log dialog.
  void Choose(DiagWin* W, UINT Command, const std::string& Path, const char* Overwrite = nullptr) {
    AnswerFileDialog(Path);
    if (Overwrite) {
      ASSERT_TRUE(GuiResponderQueueAnswer("messagebox", "*", Overwrite, 0));
    }
    SendMessageA(W->Window, WM_COMMAND, Command, 0);
  }
  // The context menu of W answered with Item; the pick reaches the window as a posted command.
  static void PickFromContextMenu(DiagWin* W, const char* Item) {
    ASSERT_TRUE(GuiResponderQueueAnswer("popupmenu", "*", Item, 0));
    SendMessageA(W->Window, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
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

// The text of the lines the channel holds for the window of Id from line From on, each ended
// with CR LF, as a reader of the test's own reads them.
std::string ChannelText(ULONG Id, ULONG From = 0) {
  const ULONG reader = DiagClientOpenReader(Id);
  ULONG open = 0, length = 0;
  const ULONG oldest = DiagClientReaderState(reader, &open, &length, nullptr);
  std::string text;
  for (ULONG n = std::max(oldest, From); n < open || (n == open && length); ++n) {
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

TEST_F(Display, ALogThatCanBeNeitherOpenedNorCreatedEnds) {
  DiagWin* w = ShowNew("Homeless", "a\n");
  ASSERT_NE(nullptr, w);
  const std::string folder = Folder + "\\gone";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = folder + "\\LOG.TXT";
  FileDelete(path.c_str());
  Choose(w, kCmdLog, path);
  ASSERT_EQ(path, w->FileName);
  ASSERT_TRUE(RemoveDirectoryA(folder.c_str())) << "the folder goes before the first batch";
  Step();
  EXPECT_FALSE(w->Logging);
  EXPECT_TRUE(w->FileName.empty()) << "Dump and Log are offered again";
  EXPECT_FALSE(FileExists(path.c_str()));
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

TEST_F(Display, GoldenRowsInTheirColoursWithTheArrowCursorAndTheIcon) {
  FileDelete(DiagSettingsPath().c_str());  // the default font and no stored place
  DiagWin* w = ShowNew("Painted", "first line\nsecond line, marked\nthird line\nopen line");
  ASSERT_NE(nullptr, w);
  Window::Move(w->Window, 20, 20, 220, 100);
  Window::Activate(w->Window);
  SendMessageA(w->Window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, w->LineHeight));
  UpdateWindow(w->Window);
  EXPECT_NE(std::string::npos, Tree(w->Window).find("\"Painted\"")) << Tree(w->Window);
  ExpectWindowMatchesGolden(w->Window, "display_window");

  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  SendMessageA(w->Window, WM_SETCURSOR, WPARAM(w->Window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), GetCursor()) << "the class's cursor over the text";
  EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDisplayIcon)),
            reinterpret_cast<HICON>(GetClassLongPtrA(w->Window, GCLP_HICON)));
  EXPECT_NE(0, GetClassLongPtrA(w->Window, GCLP_HICON)) << "the program's icon";
}

TEST_F(Display, ADumpWritesTheLinesShownSinceAResetMarkedOrNot) {
  ULONG id = 0;
  DiagWin* w = ShowNew("Ranged", "before 1\nbefore 2\n", &id);
  ASSERT_NE(nullptr, w);
  SendMessageA(w->Window, WM_COMMAND, kCmdReset, 0);
  const ULONG from = w->First;
  Writer.Write(id, "kept 1\nkept 2\nkept 3\n");
  Step();
  ASSERT_EQ(3u, w->Count);
  SendMessageA(w->Window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 0));
  SendMessageA(w->Window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, w->LineHeight * 2));
  ASSERT_EQ((std::set<ULONG>{from, from + 2}), w->Marks);

  const std::string path = FreshFile("RANGE.TXT");
  Choose(w, kCmdDump, path);
  Step();
  EXPECT_EQ("kept 1\r\nkept 2\r\nkept 3\r\n", FileText(path));
  EXPECT_EQ(ChannelText(w->TraceId, from), FileText(path)) << "the channel's lines from the reset on";
  EXPECT_EQ((std::set<ULONG>{from, from + 2}), w->Marks) << "a dump leaves the marks";
}

TEST_F(Display, ContextMenuOffersWhatTheFileStateAllows) {
  ULONG id = 0;
  DiagWin* w = ShowNew("Menued", "a\n", &id);
  ASSERT_NE(nullptr, w);
  const std::string path = FreshFile("MENU.TXT");
  AnswerFileDialog(path);
  PickFromContextMenu(w, "Log to File");
  EXPECT_EQ(path, w->FileName);
  EXPECT_TRUE(w->Logging);

  Writer.Write(id, "b\n");
  PickFromContextMenu(w, "Stop Logging");
  EXPECT_FALSE(w->Logging);
  Step();
  EXPECT_EQ("a\r\nb\r\n", FileText(path));
  EXPECT_TRUE(w->FileName.empty());

  const std::string transcript = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, transcript.find("|Dump to File, Log to File, Reset, Select Font|")) << transcript;
  EXPECT_NE(std::string::npos, transcript.find("|Stop Logging, Reset, Select Font|")) << transcript;
}

TEST_F(Display, WheelScrollsByItsSettingAndTabGoesToTheNextWindow) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "row " + std::to_string(i) + "\n";
  DiagWin* w = ShowNew("Wheeled", text);
  ASSERT_NE(nullptr, w);
  RECT client;
  GetClientRect(w->Window, &client);
  const int height = client.bottom;
  const int line = w->LineHeight;
  const LONG start = 40 * line;
  ASSERT_GE(start, height);
  ASSERT_GE(w->Vertical.Range(), start + height);

  struct Case {
    const char* Name;
    int WheelLines;
    WORD Keys;
    short Delta;
    LONG Moved;
  };
  const Case cases[] = {
      {"a notch down by three lines", 3, 0, -120, 3 * line},
      {"a notch up", 3, 0, 120, -3 * line},
      {"one page a notch", -1, 0, -120, height},
      {"two pages cut to one", -1, 0, 240, -height},
      {"with Shift it is not ours", 3, MK_SHIFT, -120, 0},
      {"with Control neither", 3, MK_CONTROL, -120, 0},
  };
  for (const Case& c : cases) {
    // The system here has no wheel setting to change, so the window's copy of it is set.
    w->WheelLines = c.WheelLines;
    w->Vertical.SetPosition(start);
    SendMessageA(w->Window, WM_MOUSEWHEEL, MAKEWPARAM(c.Keys, WORD(c.Delta)), 0);
    EXPECT_EQ(start + c.Moved, w->Vertical.Position()) << c.Name;
  }
  SendMessageA(w->Window, WM_WININICHANGE, SPI_SETWHEELSCROLLLINES, 0);
  EXPECT_EQ(3, w->WheelLines) << "read again; a failed query gives three lines";

  // Tab goes down the list and from its end back to the head.
  ASSERT_NE(nullptr, ShowNew("Tabbed", ""));
  DiagWin* last = DiagWindows();
  while (last->Next) last = last->Next;
  for (DiagWin* from : {DiagWindows(), last}) {
    SendMessageA(from->Window, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ((from->Next ? from->Next : DiagWindows())->Window, GetActiveWindow()) << from->Title;
  }
}

TEST_F(Display, SessionEndAndSuspendCloseAllOtherNoticesSaveTheSettings) {
  FileDelete(DiagSettingsPath().c_str());
  DiagWin* w = ShowNew("Sessioned", "");
  ASSERT_NE(nullptr, w);
  for (const auto& [message, wParam] : {std::pair<UINT, WPARAM>{WM_ENDSESSION, FALSE},
                                        std::pair<UINT, WPARAM>{WM_POWERBROADCAST, PBT_APMRESUMESUSPEND}}) {
    const int x = 30 + int(message & 0xF);
    Window::Move(w->Window, x, 40, 200, 100);
    SendMessageA(w->Window, message, wParam, 0);
    EXPECT_NE(std::string::npos, FileText(DiagSettingsPath()).find("WindowX=" + std::to_string(x))) << message;
    ASSERT_EQ(w, Shown("Sessioned")) << message << ": the window stays";
  }
  for (const auto& [message, wParam] : {std::pair<UINT, WPARAM>{WM_ENDSESSION, TRUE},
                                        std::pair<UINT, WPARAM>{WM_POWERBROADCAST, PBT_APMSUSPEND}}) {
    w = ShowNew("Sessioned", "");
    ASSERT_NE(nullptr, w);
    SendMessageA(w->Window, message, wParam, 0);
    EXPECT_EQ(0, Shown()) << message;
  }
}

}  // namespace
