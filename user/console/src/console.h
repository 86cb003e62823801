// The command framework of the console utility: a table of named commands with help texts, a
// dispatcher, "%" variables, a script interpreter, a switch parser for the commands' arguments,
// Ctrl+C, and the exit code taken from ERRORLEVEL. Commands register by static initialisers
// (ConRegistration) before main runs; everything is written to the framework's output.
#pragma once
#include <windows.h>

#include <cstdio>

namespace console {

constexpr int kMaxCommands = 50;
constexpr int kMaxExitFunctions = 5;
constexpr size_t kVariableBlockSize = 2000;
// The longest command line, script line, expanded line and GOTO label.
constexpr size_t kMaxLineLength = 299;
constexpr int kMaxWords = 20;
// How deeply scripts may CALL scripts: a script that calls itself stops there, not at a crash.
constexpr int kMaxScriptDepth = 16;
// Command flag: left out of the general help list.
constexpr ULONG kCommandHidden = 0x1;
// The exit code of a failed command (ERRORLEVEL -1 modulo 256).
constexpr int kFailure = -1;

// Called with the word count and the words, the command's name first.
using CommandHandler = int (*)(int Count, char** Words);
using ExitFunction = void (*)();

struct CommandRecord {
  const char* Name;
  const char* Help;
  CommandHandler Handler;
  ULONG Flags;
};

// The commands, kept sorted by name. Zero-initialised, so a table that is a global is usable
// by the static initialisers of every file, whatever their order.
struct CommandTable {
  CommandRecord Records[kMaxCommands];
  int Count;
  // False (with the message printed) when the table is full.
  bool Insert(const CommandRecord& Record);
  // The command of that name, compared without regard to case; null when there is none.
  const CommandRecord* Find(const char* Name) const;
};

// The registry of the program. A record without a name is not entered: its handler runs at once.
void ConRegisterCommand(const char* Name, const char* Help, CommandHandler Handler, ULONG Flags);
// Appends a function run when the program ends, in registration order.
void ConRegisterExit(ExitFunction Function);
void ConRunExitFunctions();
const CommandTable& ConCommands();

// Registers a command from a static initialiser.
struct ConRegistration {
  ConRegistration(const char* Name, const char* Help, CommandHandler Handler, ULONG Flags = 0) {
    ConRegisterCommand(Name, Help, Handler, Flags);
  }
};

// Variables: names without regard to case; one never set reads as the empty text. An empty
// value deletes the variable.
void ConSetVar(const char* Name, const char* Value);
void ConSetVarInt(const char* Name, long Number);
const char* ConGetVar(const char* Name);
long ConGetVarInt(const char* Name);
// Every variable as "NAME=value", one a line.
void ConPrintVars();
// Forgets every variable (a fresh start for the framework's tests).
void ConClearVars();
void ConSetErrorLevel(long Level);

// Finds Words[0] among the commands and calls its handler; an unknown name is reported.
int ConDispatch(int Count, char** Words);
// The script interpreter: Words[0] is a script file and the rest its parameters; with no words
// it reads commands from the framework's input, prompting with PROMPT.
void ConExecuteLine(int Count, char** Words);

// Parses a command's words after its name: switches ("/X" or "-X", a letter or a digit) among
// Allowed go to *Switches as bits (letter - 'A', 26 + digit); "X:" is a drive letter; other
// words fill Positional up to Room. False, with the reason printed, for a switch not allowed or
// more words than Room.
bool ConParseSwitches(int Count, char** Words, ULONGLONG Allowed, ULONGLONG* Switches, const char** Positional,
                      int Room, int* PositionalCount, char* Letter);
constexpr ULONGLONG ConSwitch(char Letter) { return 1ULL << (Letter - 'A'); }

// Installs the Ctrl+C handler on first use; whether Ctrl+C or Ctrl+Break came since.
bool ConBreakRequested();
// Forgets a Ctrl+C (a fresh start for the framework's tests).
void ConClearBreak();

// Flags of the run.
bool ConQuiet();
void ConSetDriversLoaded(bool Loaded);

// The program's main routine: the exit code.
int ConMain(int Count, char** Arguments);

// Where the framework writes and reads; standard output and input unless a test says otherwise.
FILE* ConOut();
FILE* ConIn();
void ConSetStreams(FILE* Out, FILE* In);
void ConPrint(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// Lets the test of the framework start from the state a new program has.
void ConResetRun();

}  // namespace console
