// The switches of the drivers' automatic flushing, mounting and rewinding.
#include <strings.h>

#include "drive_commands.h"

namespace zev {
namespace {

// Each row sets exactly one of the two function pointers, and RunBehaviourCommand tells the kinds
// apart by whether ForAll is null.
struct BehaviourCommand {
  const char* Name;
  const char* Help;
  // The request for one drive, or, for rewinding, for all drives.
  int (*ForDrive)(int Letter);
  void (*ForAll)();
};

constexpr BehaviourCommand kBehaviourCommands[] = {
    {"DISABLEAUTOFLUSH", "    Disables automatic flushing of media.\n", MekDisableAutoFlush, nullptr},
    {"DISABLEAUTOMOUNT", "    Disables automatic mounting of media.\n", MekDisableAutoMount, nullptr},
    {"DISABLEAUTOREWIND", "    Disables automatic rewinding of media.\n", nullptr, MekDisableAutoRewind},
    {"ENABLEAUTOFLUSH", "    Enables automatic flushing of media.\n", MekEnableAutoFlush, nullptr},
    {"ENABLEAUTOMOUNT", "    Enables automatic mounting of media.\n", MekEnableAutoMount, nullptr},
    {"ENABLEAUTOREWIND", "    Enables automatic rewinding of media.\n", nullptr, MekEnableAutoRewind},
};

// One handler serves all the names: the console passes the command as Words[0], and its row
// decides what is parsed and called.
int RunBehaviourCommand(int Count, char** Words) {
  for (const BehaviourCommand& c : kBehaviourCommands) {
    if (strcasecmp(c.Name, Words[0]) != 0) continue;
    if (c.ForAll) {
      // Only gives the parser a place to write; the request itself takes no argument.
      DriveArguments none;
      if (!console::ConParseSwitches(Count, Words, 0, &none.Switches, none.Positional, 0, &none.PositionalCount,
                                     &none.Letter))
        return Failed("");
      c.ForAll();
    } else {
      DriveArguments drive;
      if (!CliSelectDrive(Count, Words, 0, 0, &drive)) return console::kFailure;
      // A refused request is not reported as done.
      if (!c.ForDrive(drive.Letter)) return DriversNotResponding();
    }
    console::ConSetErrorLevel(0);
    return 0;
  }
  return console::kFailure;
}

// The constructor registers every row while static objects are set up, before main. The table is
// constexpr, so it is ready by then whatever the order, and a new row needs no other change here.
struct BehaviourRegistration {
  BehaviourRegistration() {
    for (const BehaviourCommand& c : kBehaviourCommands)
      console::ConRegisterCommand(c.Name, c.Help, RunBehaviourCommand, 0);
  }
};
const BehaviourRegistration kBehaviour;

}  // namespace
}  // namespace zev
