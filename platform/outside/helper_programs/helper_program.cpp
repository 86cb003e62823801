// The vendor's helper programs the command processor starts and stops (the taskbar media icon,
// the control program, the monitor, the hardware wizard) and the system's control panel: none is
// part of this system, so each stand-in only leaves its command line in the machine's log, for
// tests and for the operator to see what was asked, and ends.
#include <windows.h>

#include <string>

int main() {
  OutputDebugStringA((std::string("helper program started: ") + GetCommandLineA()).c_str());
  return 0;
}
