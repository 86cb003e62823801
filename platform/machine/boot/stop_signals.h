// SIGTERM and SIGINT ask the host to stop, in every state: while it boots they are noted and
// the host goes straight to its shutdown; while it serves they end the serving loop. A second
// signal changes nothing. The shutdown saves what the host holds either way.
#pragma once

// Installs the handlers; call once, first thing.
void CatchStopSignals();
// Whether a stop signal has come.
bool StopSignalled();
// A descriptor that becomes readable when a stop signal comes (for poll).
int StopSignalFd();
