// How the drive commands report a failure: the message, and ERRORLEVEL -1.
#include "drive_commands.h"

namespace zev {

int Failed(const char* Message) {
  console::ConPrint("%s", Message);
  console::ConSetErrorLevel(console::kFailure);
  return console::kFailure;
}

int DriversNotResponding() {
  // The drivers answered, and refused: say who may do it rather than blame the drivers.
  if (GetLastError() == ERROR_ACCESS_DENIED)
    return Failed("ERROR: access denied: only an administrator or the machine's owner may change drives\n");
  return Failed("ERROR: drivers not responding\n");
}

}  // namespace zev
