// The command processor's parts: the dispatcher and its commands, the drive preparation and
// availability checks, and the helper programs it starts and stops.
#pragma once
#include <api/zevapi.h>
#include <common/kernel_shell.h>
#include <windows.h>

// The processor as the shell runs it.
const KernelShellProgram& CmdProgram();

// Process state: set by CmdInit; without it no command runs.
BOOL CmdInit(HWND MainWindow);
void CmdTerm();
void CmdDispatch(int Count, char** Words);
// The state of a newly started processor (for tests that run it in-process).
void CmdReset();

// 1: prepared; 2: no command may run; 3: no drivers, the command goes on unprepared. Drive,
// the command's own (or 0), is checked first.
int CmdPrepareDrives(BOOL Verbose, char Drive);
void CmdStopPreparationTimer();
BOOL DriveAvailable(char Letter, BOOL Verbose);
BOOL DriveSupported(char Letter);
// The drive's status words; FALSE when they cannot be read.
struct DriveWords {
  ULONGLONG Status1 = 0;
  ULONG Status2 = 0, Status3 = 0, MediaInstance = 0;
};
BOOL CmdReadStatus(char Letter, DriveWords* Words);
BOOL CmdAttached(char Letter);
// Runs an operation on the drive and waits, bounded, for its end; FALSE when it did not start.
BOOL CmdRunOperationToEnd(char Letter, ULONG Type, ULONG Flags);

// The drive letter when the operation started, else 0.
char CmdStartOperation(ULONG Type, ULONG Flags, int Count, char** Words);
void CmdSetUserEnabled(BOOL Enable, char Letter);
// The registry key of a drive model's settings; FALSE for a model name that is no plain key name.
BOOL CmdModelKey(LPCSTR Model, char* Key, size_t Size);
// The one argument of the form letter and colon, upper-cased; 0 when the words are not that.
char CmdDriveArgument(int Count, char** Words);

void CmdAddNewDrive();
void CmdStartTaskbarIcon();
void CmdKillTaskbarIcon();
void CmdKillAll();
// The configured taskbar icon command line runs only when it names a program in this folder.
BOOL CmdTrustedLaunchLine(LPCSTR Line, LPCSTR OwnFolder);

// Dialog commands.
void CmdBackgroundFormat(int Count, char** Words);
void CmdMountDialog(int Count, char** Words, BOOL Recovery);
void CmdProperties(int Count, char** Words);
void CmdPreferences(int Count, char** Words);
void CmdCloseDialogs();
// The one drive argument of a dialog command, or 0 after the command's message.
char CmdDialogDrive(int Count, char** Words, const char* NotDrive, bool (*Usable)(char Letter));

// Texts of the program's string table; "<missing string>" for an id it lacks.
const char* CmdText(UINT Id, char* Buffer, int Size);
