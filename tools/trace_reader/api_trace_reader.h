// The device manager's API trace, read by copy through "\\.\edmcore".
#pragma once

// Action: null to print the lines the ring holds (taking them), "follow" to print them as they
// come until the trace is switched off, "on" or "off" to switch the trace. The program's exit
// code.
int ApiTraceCommand(const char* Action);
