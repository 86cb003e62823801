// What the drive commands share: choosing the drive, running one drive operation with the
// spinner, and the texts of the results.
#pragma once
#include <api/zevapi.h>

#include <console.h>

#include <string>

namespace zev {

// The most positional words a drive command takes.
constexpr int kMaxPositional = 2;

struct DriveArguments {
  char Letter = '\0';
  ULONGLONG Switches = 0;
  const char* Positional[kMaxPositional] = {};
  int PositionalCount = 0;
  bool Has(char Switch) const { return Switches & console::ConSwitch(Switch); }
  // The positional word at Index, or null.
  const char* Word(int Index) const { return Index < PositionalCount ? Positional[Index] : nullptr; }
};

// Parses the command's words and picks the drive: the letter given, else the only supported
// drive, else the only enabled one. False (ERRORLEVEL -1, the reason printed) otherwise.
bool CliSelectDrive(int Count, char** Words, ULONGLONG Allowed, int Room, DriveArguments* Out);
// As CliSelectDrive, for a command that destroys what the disc holds: the drive must be named.
bool CliSelectNamedDrive(int Count, char** Words, ULONGLONG Allowed, int Room, DriveArguments* Out);

// Starts an operation on any medium of the drive and waits for its end.
void CliRunOperation(char Letter, ULONG Type, ULONG Flags);
// Waits for the operation with the spinner, asks its abort on Ctrl+C, prints its result and
// leaves it in ERRORLEVEL.
void CliWaitOperation(ULONGLONG Id);

// How far a running operation is, as the wait shows it ("37% done, about 2 min left"); empty
// where the drive does not say.
std::string ProgressText(const OperationStatus& Status);

// Prints the failure of a request to the drivers and sets ERRORLEVEL -1.
int DriversNotResponding();
// Prints Message and sets ERRORLEVEL -1.
int Failed(const char* Message);

}  // namespace zev
