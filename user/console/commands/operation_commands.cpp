// The commands that run one drive operation: a table of the operation each starts, plus RESET
// (disable, then enable again) and FIXTAPE.
#include <strings.h>

#include "drive_commands.h"

namespace zev {
namespace {

constexpr ULONG kFixTapeTwoPartitions = 0x1;

struct OperationCommand {
  const char* Name;
  const char* Help;
  ULONG Type;
  ULONG Flags;
  // A switch the command takes and the flags it adds (0: none).
  char Switch;
  ULONG SwitchFlags;
};

constexpr OperationCommand kOperationCommands[] = {
    {"CLOSESESSION", "    Closes open session on media to enhance interchange.\n      /F  finalize media\n",
     OP_UNMOUNT, OPFLAG_UNMOUNT_CLOSESESSION, 'F', OPFLAG_UNMOUNT_FINALIZE},
    {"DISABLE", "    Disables drive letter so device can be used by other programs.\n", OP_USERDISABLE, 0, 0, 0},
    {"EJECT", "    Ejects media from drive.\n", OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT, 0, 0},
    {"ENABLE", "    Reenables access to device through drive letter.\n", OP_USERENABLE, 0, 0, 0},
    {"ENABLEWRITES", "    Enables write access to device.\n", OP_ENABLEWRITES, 0, 0, 0},
    {"FLUSH", "    Flushes any cached data and directory information to drive.\n", OP_FLUSH, 0, 0, 0},
    {"PREPAREFORWRITES", "    Positions media in anticipation of subsequent writes.\n", OP_PREPAREFORWRITES, 0, 0, 0},
    {"RETENSION", "    Retensions media to improve reliability.\n", OP_RETENSION, 0, 0, 0},
    {"REWIND", "    Rewinds media in preparation for media removal.\n", OP_REWIND, 0, 0, 0},
    {"UNMOUNT", "    Unmount currently mounted media.\n", OP_UNMOUNT, 0, 0, 0},
};

int RunTableCommand(int Count, char** Words) {
  for (const OperationCommand& c : kOperationCommands) {
    if (strcasecmp(c.Name, Words[0]) != 0) continue;
    DriveArguments drive;
    if (!CliSelectDrive(Count, Words, c.Switch ? console::ConSwitch(c.Switch) : 0, 0, &drive)) return console::kFailure;
    CliRunOperation(drive.Letter, c.Type, c.Flags | (c.Switch && drive.Has(c.Switch) ? c.SwitchFlags : 0));
    return 0;
  }
  return console::kFailure;
}

// Registers the table's commands before main runs.
struct TableRegistration {
  TableRegistration() {
    for (const OperationCommand& c : kOperationCommands) console::ConRegisterCommand(c.Name, c.Help, RunTableCommand, 0);
  }
};
const TableRegistration kTable;

int Reset(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, 0, 0, &drive)) return console::kFailure;
  CliRunOperation(drive.Letter, OP_DISABLE, 0);
  const long disabled = console::ConGetVarInt("ERRORLEVEL");
  // The drive is enabled again even when the disable failed, so it is not left without use.
  CliRunOperation(drive.Letter, OP_ENABLE, 0);
  if (disabled != RESULT_SUCCESS) console::ConSetErrorLevel(disabled);
  return 0;
}

int FixTape(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, console::ConSwitch('U'), 0, &drive)) return console::kFailure;
  MekDisableAutoMount(drive.Letter);
  CliRunOperation(drive.Letter, OP_UNMOUNT, 0);
  CliRunOperation(drive.Letter, OP_PARTITION, drive.Has('U') ? kFixTapeTwoPartitions : 0);
  MekEnableAutoMount(drive.Letter);
  return 0;
}

const console::ConRegistration kReset("RESET", "    Shutdown drivers and device and reenable.\n", Reset);
const console::ConRegistration kFixTape("FIXTAPE",
                                        "    Transform dual partitioned MFM tape into single partition tape.\n"
                                        "      /U  reverse procedure so tape again has two partitions\n",
                                        FixTape, console::kCommandHidden);

}  // namespace
}  // namespace zev
