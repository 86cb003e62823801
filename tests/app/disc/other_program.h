// A second program on the machine that wants a drive the application may hold: its requests to
// the core's reservation go through a core handle of its own.
#pragma once
#include <disc/exclusive_access.h>

#include <cstring>

#include "core_packets.h"
#include "handle_closer.h"

namespace test {

class OtherProgram {
 public:
  OtherProgram() : Core_{OpenCore()} {}
  bool Opened() const { return Core_.Handle != INVALID_HANDLE_VALUE; }

  // One reservation request on the drive; the packet's result byte, with the record as answered.
  bool Ask(int Drive, ULONG SubCode, ExclusiveAccessRecord* Answer = nullptr) {
    CommandPacket p = Packet(core::MekGetExclusiveAccess, static_cast<USHORT>('A' + Drive));
    p.Payload.Exclusive.SubCode = SubCode;
    std::strcpy(p.Payload.Exclusive.Owner, "Other");
    if (Send(Core_.Handle, &p) != COMMAND_PACKET_SIZE) return false;
    if (Answer) *Answer = p.Payload.Exclusive;
    return p.Result != 0;
  }
  // Whether it can take the drive now (and gives it back at once).
  bool CanTake(int Drive) {
    ExclusiveAccessRecord r{};
    if (!Ask(Drive, EXCLUSIVE_IS_OWN, &r) || r.Answer != 0) return false;
    const bool taken = Ask(Drive, EXCLUSIVE_RESERVE_MODE1, &r) && r.Answer == 0;
    Ask(Drive, EXCLUSIVE_RELEASE);
    return taken;
  }

 private:
  Closer Core_;
};

}  // namespace test
