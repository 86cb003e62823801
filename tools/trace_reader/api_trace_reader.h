// The device manager's API trace, read by copy through "\\.\edmcore".
#pragma once

// Action: null to print the lines the ring holds (taking them), "on" or "off" to switch the
// trace. The program's exit code.
int ApiTraceCommand(const char* Action);
