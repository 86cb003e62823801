// Control of the stand-in's one clock, for the machine host and for tests.
//
// Real mode (the default) follows the machine's monotonic clock. Virtual mode starts at a fixed
// moment and moves only when told to, or, with auto-advance on, by itself to the next deadline
// (a timed wait or a timer) whenever every stand-in thread is blocked. Time-outs then take no
// real time and happen in a repeatable order.
#pragma once
#include "types.h"

// Switches to the virtual clock. Call before any stand-in thread waits.
NTKERNELAPI VOID NtClockUseVirtual(BOOLEAN AutoAdvance);
// Back to the real clock, which goes on from the virtual clock's moment (time never runs
// backwards); waits pending with a deadline then end in real time. Tests that switch to the
// virtual clock call it when they end, so that later tests of the process wait in real time.
NTKERNELAPI VOID NtClockUseReal();
NTKERNELAPI VOID NtClockSetAutoAdvance(BOOLEAN AutoAdvance);
NTKERNELAPI BOOLEAN NtClockIsVirtual();
// Virtual mode: moves time forward by Milliseconds, stopping at every deadline on the way to let
// the threads it wakes run until they block again.
NTKERNELAPI VOID NtClockAdvance(ULONG Milliseconds);
// Waits (in real time) until every stand-in thread other than the caller is blocked.
NTKERNELAPI VOID NtClockWaitIdle();
// Milliseconds since the stand-in started, on whichever clock is in use.
NTKERNELAPI ULONGLONG NtClockNowMs();
// Local time = system time + bias (100 ns units); the default bias is 0.
NTKERNELAPI VOID NtClockSetZoneBias(LONGLONG Bias100ns);
