// A named event's state in memory the host shares with each program that opens it: programs
// set, reset and wait for the event themselves, with no message to the host, and sleep on the
// state's word (a futex) while they wait. The host waits for it the same way under its own
// lock: a program that sets the event while the host holds waits for it tells the host.
#pragma once
#include <cstdint>

namespace hostlink {

struct SharedEvent {
  uint32_t Word;         // bit 0: set; the bits above count the sets, so a sleeper sees each
  uint32_t Sleepers;     // threads asleep on Word, in any process
  uint32_t HostWaiters;  // waits the host holds for this event
  uint32_t ManualReset;  // fixed when the host makes it
};

// A new shared event in a memory file of its own: the mapped state and the file's descriptor
// in *Fd, or null (errno set).
SharedEvent* MakeSharedEvent(bool ManualReset, bool Set, int* Fd);
// Maps the shared event of a descriptor the host passed; null when it is not one.
SharedEvent* MapSharedEvent(int Fd);
void UnmapSharedEvent(SharedEvent* E);

bool SharedEventIsSet(const SharedEvent& E);
// Sets it and wakes its sleepers; true when the host holds waits for it (tell the host).
bool SetSharedEvent(SharedEvent& E);
void ResetSharedEvent(SharedEvent& E);
// Takes it when set (an auto-reset event is reset by the taking); false when not set.
bool TakeSharedEvent(SharedEvent& E);
// Takes it, waiting at most Milliseconds of real time (kWaitForever: no limit); false when the
// time came first.
bool WaitSharedEvent(SharedEvent& E, uint32_t Milliseconds);

}  // namespace hostlink
