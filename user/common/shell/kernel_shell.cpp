/*
 * Keeps one instance of a command program running. The first process creates a main window without
 * showing it, runs its command line and pumps messages; a later one finds that window by class
 * name, sends its command line there with WM_COPYDATA and exits. How long the first one lives is a
 * reference count in gShell: a running command, resident mode and each listed dialog hold one
 * reference, and the release that reaches zero sets Ending, which leads KernelShellPump out of its
 * loop. gShell has no lock, so these calls belong on the thread that pumps.
 */
#include "common/kernel_shell.h"

#include <window_ui.h>

#include <cstring>
#include <string>

namespace {

constexpr UINT kHandOverWaitMs = 300000;

struct ShellState {
  const KernelShellProgram* Program = nullptr;
  HWND Main = nullptr;
  LONG ResidentCount = 0;
  // Set once the count reaches zero or the session ends; queued messages are still served until
  // Running goes false.
  bool Ending = false;
  bool Running = true;
  // Whether resident mode holds its one reference, so that setting the same mode twice does not
  // count twice.
  bool Resident = false;
  bool SessionEnded = false;
  HWND Dialogs[kShellMaxDialogs] = {};
  int DialogCount = 0;
};
ShellState gShell;

LRESULT MainProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COPYDATA:
      // A command that arrives while the queue is being drained revives the program; without this
      // the pump would still stop, even if the command opened a dialog.
      gShell.Ending = false;
      return KernelShellCopyData(LParam);
    case WM_CLOSE:
      KernelShellSetResident(FALSE);
      break;
    case WM_ENDSESSION:
      if (WParam && !gShell.SessionEnded) {
        gShell.SessionEnded = true;
        // Set before the reference is dropped, so that ResidentRelease does not post its own end;
        // SessionEnded keeps Term from running a second time in KernelShellWinMain.
        gShell.Ending = true;
        KernelShellSetResident(FALSE);
        if (gShell.Program && gShell.Program->Term) gShell.Program->Term();
      }
      return 0;
    // Posted by ResidentRelease just to wake a pump that is blocked in GetMessageA.
    case WM_USER:
      return 0;
    default:
      break;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

}  // namespace

// Steps over the program name, quoted or not, and returns a pointer into WholeLine: "C:\a b\x.exe"
// /m z: with the quotes gives /m z:. A quote that is not closed swallows the rest and leaves an
// empty text.
LPCSTR KernelShellArguments(LPCSTR WholeLine) {
  if (!WholeLine) return "";
  const char* p = WholeLine;
  while (IsBlank(*p)) ++p;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && !IsBlank(*p)) ++p;
  }
  while (IsBlank(*p)) ++p;
  return p;
}

// Out needs room for kShellHandOverChars characters and the terminator; a longer text is cut, and
// a refusal leaves it empty.
BOOL KernelShellAcceptHandOver(const COPYDATASTRUCT* Block, LPSTR Out) {
  Out[0] = '\0';
  if (!Block || Block->dwData != 0 || Block->cbData == 0 || !Block->lpData) return FALSE;
  // A hand-over from another program counts only from the same account: the command line of a
  // stranger must not run drive commands with this user's rights.
  DWORD sender = 0;
  char senderUser[257] = {};
  if (GetCopyDataSender(&sender, senderUser, sizeof senderUser)) {
    char user[257] = {};
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size) || std::strcmp(user, senderUser) != 0) return FALSE;
  }
  // The text must end within the block: a length that runs past it is not followed.
  const char* text = static_cast<const char*>(Block->lpData);
  const void* end = std::memchr(text, '\0', Block->cbData);
  if (!end) return FALSE;
  size_t length = static_cast<const char*>(end) - text;
  if (length > kShellHandOverChars) length = kShellHandOverChars;
  std::memcpy(Out, text, length);
  Out[length] = '\0';
  return TRUE;
}

LRESULT KernelShellCopyData(LPARAM CopyData) {
  char text[kShellHandOverChars + 1];
  if (!KernelShellAcceptHandOver(reinterpret_cast<const COPYDATASTRUCT*>(CopyData), text)) return FALSE;
  KernelShellRunLine(text);
  return TRUE;
}

// Splits the text in place at blanks; quotes have no meaning here. Word 0 is an empty placeholder,
// so "mount x:" reaches Dispatch as count 3 with "mount" at index 1. Words beyond kShellMaxWords
// are dropped, and the pointers lead into a local string that is gone after Dispatch returns. The
// reference held around the call means that a command which leaves no dialog and no resident mode
// behind ends the program at the final release.
void KernelShellRunLine(LPCSTR Text) {
  ResidentAddRef();
  std::string line = Text ? Text : "";
  char placeholder[] = "";
  char* words[kShellMaxWords + 1] = {placeholder};
  int count = 1;
  for (size_t i = 0; i < line.size() && count <= kShellMaxWords;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    words[count++] = &line[i];
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i < line.size()) line[i++] = '\0';
  }
  if (gShell.Program && gShell.Program->Dispatch) gShell.Program->Dispatch(count, words);
  ResidentRelease();
}

void ResidentAddRef() { ++gShell.ResidentCount; }

void ResidentRelease() {
  if (--gShell.ResidentCount == 0 && !gShell.Ending) {
    gShell.Ending = true;
    if (gShell.Program && gShell.Program->QuitWhenIdle)
      PostQuitMessage(0);
    else if (gShell.Main)
      PostMessageA(gShell.Main, WM_USER, 0, 0);
  }
}

void KernelShellSetResident(BOOL Resident) {
  if (Resident && !gShell.Resident) {
    gShell.Resident = true;
    ResidentAddRef();
  } else if (!Resident && gShell.Resident) {
    gShell.Resident = false;
    ResidentRelease();
  }
}

// A full table answers FALSE and takes no reference, so such a dialog does not keep the program
// alive.
BOOL KernelShellAddDialog(HWND Dialog) {
  if (gShell.DialogCount >= kShellMaxDialogs) return FALSE;
  gShell.Dialogs[gShell.DialogCount++] = Dialog;
  ResidentAddRef();
  return TRUE;
}

void KernelShellRemoveDialog(HWND Dialog) {
  for (int i = 0; i < gShell.DialogCount; ++i) {
    if (gShell.Dialogs[i] != Dialog) continue;
    // The last entry fills the gap, so the order is not kept; a handle that is not listed changes
    // nothing and drops no reference.
    gShell.Dialogs[i] = gShell.Dialogs[--gShell.DialogCount];
    gShell.Dialogs[gShell.DialogCount] = nullptr;
    ResidentRelease();
    return;
  }
}

// Serves at most one message; FALSE means the loop is over. A QuitWhenIdle program blocks until
// WM_QUIT, while the other kind switches to peeking once Ending is set and stops when the queue is
// empty. With Wait FALSE an empty queue returns at once.
BOOL KernelShellPump(BOOL Wait) {
  if (!gShell.Running) return FALSE;
  MSG m;
  const bool quitWhenIdle = gShell.Program && gShell.Program->QuitWhenIdle;
  if (quitWhenIdle ? !Wait : (gShell.Ending || !Wait)) {
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Everything queued has been served: the program ends.
      if (gShell.Ending && !quitWhenIdle) gShell.Running = false;
      return gShell.Running;
    }
  } else if (!GetMessageA(&m, nullptr, 0, 0)) {
    gShell.Running = false;
    return FALSE;
  }
  if (m.message == WM_QUIT) {
    gShell.Running = false;
    return FALSE;
  }
  for (int i = 0; i < gShell.DialogCount; ++i)
    if (IsDialogMessageA(gShell.Dialogs[i], &m)) return TRUE;
  TranslateMessage(&m);
  DispatchMessageA(&m);
  return gShell.Running;
}

HWND KernelShellMainWindow() { return gShell.Main; }

int KernelShellWinMain(const KernelShellProgram& Program, HINSTANCE Instance, LPCSTR CommandLine) {
  const char* line = CommandLine ? CommandLine : "";
  if (HWND running = FindWindowA(Program.ClassName, nullptr)) {
    // The length counts the terminator, which the receiver looks for inside the block; an empty
    // line is thus sent as one byte.
    COPYDATASTRUCT block = {0, static_cast<DWORD>(std::strlen(line) + 1), const_cast<char*>(line)};
    // The running instance answers once the command ran; one kept waiting on its user is left
    // to finish the command alone.
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), SMTO_NORMAL, kHandOverWaitMs, &answer);
    return 0;
  }
  // Comes before the window is created, because creation already sends messages to a procedure
  // that may read gShell.
  KernelShellReset(&Program);
  WNDCLASSA c = {};
  c.style = CS_NOCLOSE;
  // A program with its own procedure has to pass WM_COPYDATA to KernelShellCopyData itself.
  c.lpfnWndProc = Program.MainProcedure ? Program.MainProcedure : MainProcedure;
  c.hInstance = Instance;
  c.lpszClassName = Program.ClassName;
  if (!RegisterClassA(&c)) return 0;
  gShell.Main = CreateWindowExA(0, Program.ClassName, Program.Title, 0, 0, 0, 0, 0, nullptr, nullptr, Instance, nullptr);
  if (!gShell.Main) {
    UnregisterClassA(Program.ClassName, Instance);
    return 0;
  }
  if (!Program.Init || Program.Init(gShell.Main)) {
    KernelShellRunLine(line);
    while (KernelShellPump(TRUE)) {
    }
    if (Program.Term && !gShell.SessionEnded) Program.Term();
  }
  // The default handling of WM_CLOSE may have destroyed the window already.
  if (IsWindow(gShell.Main)) DestroyWindow(gShell.Main);
  gShell.Main = nullptr;
  UnregisterClassA(Program.ClassName, Instance);
  return 0;
}

// Drops the whole state, the count and dialogs included; Program is kept as a pointer and must
// outlive the loop.
void KernelShellReset(const KernelShellProgram* Program) {
  gShell = ShellState();
  gShell.Program = Program;
}

LONG KernelShellResidentCount() { return gShell.ResidentCount; }
BOOL KernelShellEnding() { return gShell.Ending; }
