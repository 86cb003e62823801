// Choosing the drive a command works on.
#include "drive_commands.h"

namespace zev {
namespace {

constexpr char kFirstLetter = 'A', kLastLetter = 'Z';

bool Supported(char Letter, ULONGLONG* Status1) {
  ULONG status2 = 0, status3 = 0, instance = 0;
  return MekGetDriveStatus2(Letter, Status1, &status2, &status3, &instance);
}

}  // namespace

bool CliSelectDrive(int Count, char** Words, ULONGLONG Allowed, int Room, DriveArguments* Out) {
  if (!console::ConParseSwitches(Count, Words, Allowed, &Out->Switches, Out->Positional,
                                 Room < kMaxPositional ? Room : kMaxPositional, &Out->PositionalCount, &Out->Letter)) {
    console::ConSetErrorLevel(console::kFailure);
    return false;
  }
  ULONGLONG status1 = 0;
  if (Out->Letter) {
    if (Supported(Out->Letter, &status1)) return true;
    Failed("ERROR: Unable to support specified drive letter.\n");
    return false;
  }
  int supported = 0, enabled = 0;
  char onlySupported = '\0', onlyEnabled = '\0';
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    if (!Supported(letter, &status1)) continue;
    ++supported;
    onlySupported = letter;
    if (status1 & S1_ENABLED) {
      ++enabled;
      onlyEnabled = letter;
    }
  }
  if (supported == 1) Out->Letter = onlySupported;
  else if (enabled == 1) Out->Letter = onlyEnabled;
  if (Out->Letter) return true;
  Failed(supported ? "ERROR: Must specify a drive letter.\n" : "ERROR: No supported drive found.\n");
  return false;
}

bool CliSelectNamedDrive(int Count, char** Words, ULONGLONG Allowed, int Room, DriveArguments* Out) {
  if (!console::ConParseSwitches(Count, Words, Allowed, &Out->Switches, Out->Positional,
                                 Room < kMaxPositional ? Room : kMaxPositional, &Out->PositionalCount, &Out->Letter)) {
    console::ConSetErrorLevel(console::kFailure);
    return false;
  }
  if (!Out->Letter) {
    console::ConPrint("ERROR: %s deletes what the disc holds: name its drive, as %s E:\n", Words[0], Words[0]);
    if (const console::CommandRecord* command = console::ConCommands().Find(Words[0]))
      console::ConPrint("%s", command->Help);
    console::ConSetErrorLevel(console::kFailure);
    return false;
  }
  return CliSelectDrive(Count, Words, Allowed, Room, Out);
}

}  // namespace zev
