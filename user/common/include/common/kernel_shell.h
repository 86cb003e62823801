// The program shell of the command processor: one hidden main window per desktop, commands as
// text on the command line, the command line of a later start handed to the running instance,
// and the program kept alive while something holds it resident (a running command, an open
// modeless dialog, or the RESIDENT command).
#pragma once
#include <windows.h>

// What a program plugs into the shell.
struct KernelShellProgram {
  LPCSTR ClassName;
  LPCSTR Title;
  // The program's start (FALSE: no command line runs, no loop) and end.
  BOOL (*Init)(HWND MainWindow);
  void (*Term)();
  // The command dispatcher: the word count and the words, the first a program-name placeholder.
  void (*Dispatch)(int Count, char** Words);
  // A program whose main window has work of its own (timers, closing its windows) gives its
  // procedure here, which hands WM_COPYDATA on to KernelShellCopyData.
  WNDPROC MainProcedure = nullptr;
  // The release of the last holder posts the quit message, and the loop waits exactly when
  // told to (the display); otherwise the queue is drained first (the command processor).
  BOOL QuitWhenIdle = FALSE;
};

constexpr int kShellMaxWords = 30;
constexpr int kShellMaxDialogs = 30;
// The longest command line a hand-over runs.
constexpr size_t kShellHandOverChars = 299;

// The program's entry: hands CommandLine (the text after the program's name) to a running
// instance, or runs it and then the message loop. The exit code.
int KernelShellWinMain(const KernelShellProgram& Program, HINSTANCE Instance, LPCSTR CommandLine);
// The text after the program's name in a whole command line (quoted or not).
LPCSTR KernelShellArguments(LPCSTR WholeLine);

void KernelShellRunLine(LPCSTR Text);
// A command hand-over to the main window: checked, then run. TRUE when it ran.
LRESULT KernelShellCopyData(LPARAM CopyData);
void ResidentAddRef();
void ResidentRelease();
// The RESIDENT and EXIT commands: a reference held while the flag is set.
void KernelShellSetResident(BOOL Resident);
// Modeless dialogs that get keyboard navigation from the loop; each holds a resident reference.
// FALSE when the table is full (the dialog still works, without navigation).
BOOL KernelShellAddDialog(HWND Dialog);
void KernelShellRemoveDialog(HWND Dialog);
// One step of the message loop; FALSE once the loop has stopped.
BOOL KernelShellPump(BOOL Wait);
HWND KernelShellMainWindow();

// Accepts a command hand-over: from this program, or from a program of the same account (the
// machine has one session), with dwData 0 and a terminated text within its length. The text,
// cut to kShellHandOverChars, goes to Out (kShellHandOverChars + 1 bytes).
BOOL KernelShellAcceptHandOver(const COPYDATASTRUCT* Block, LPSTR Out);

// For tests that run the shell in-process: the state of a newly started program.
void KernelShellReset(const KernelShellProgram* Program);
LONG KernelShellResidentCount();
BOOL KernelShellEnding();
