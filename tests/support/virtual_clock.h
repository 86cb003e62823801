// A test's time on the virtual clock: switched to when the object is made, and back to the real
// clock when it goes, so that the process's later tests wait in real time. As a fixture's member
// it outlives TearDown, which may still wait for the threads it stops.
#pragma once
#include <nt/clock.h>

namespace testtools {

class VirtualClock {
 public:
  explicit VirtualClock(BOOLEAN AutoAdvance) { NtClockUseVirtual(AutoAdvance); }
  ~VirtualClock() { NtClockUseReal(); }
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
};

}  // namespace testtools
