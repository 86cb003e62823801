// How the drive commands report a failure: the message, and ERRORLEVEL -1.
#include "drive_commands.h"

namespace zev {

int Failed(const char* Message) {
  console::ConPrint("%s", Message);
  console::ConSetErrorLevel(console::kFailure);
  return console::kFailure;
}

int DriversNotResponding() { return Failed("ERROR: drivers not responding\n"); }

}  // namespace zev
