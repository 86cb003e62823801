// LABEL, which renames the volume, and COMMAND, which hands a command to the command processor.
#include <string>

#include "drive_commands.h"

namespace zev {
namespace {

int Label(int Count, char** Words) {
  DriveArguments drive;
  if (!CliSelectDrive(Count, Words, 0, 1, &drive)) return console::kFailure;
  if (!drive.Word(0)) return Failed("ERROR: invalid arguments specified\n");
  if (!MekSetMediaInfo(drive.Letter, drive.Word(0))) return DriversNotResponding();
  console::ConSetErrorLevel(0);
  return 0;
}

int Command(int Count, char** Words) {
  std::string text;
  for (int i = 1; i < Count; ++i) text += (i > 1 ? " " : "") + std::string(Words[i]);
  if (text.size() > console::kMaxLineLength) return Failed("command line too long\n");
  if (!MekCommand(text.c_str())) return Failed("ERROR: cannot load ZEV command processor\n");
  console::ConSetErrorLevel(0);
  return 0;
}

const console::ConRegistration kLabel("LABEL",
                                      "    Redefines the volume label of the media in the drive.\n"
                                      "    syntax: LABEL [X:] label\n",
                                      Label);
const console::ConRegistration kCommand("COMMAND", "    Sends command string to ZEV command processor.\n", Command);

}  // namespace
}  // namespace zev
