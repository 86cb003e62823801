// A packet for the core's control device with the fields every command sends, shared by the
// tests that reach the core in the test's process and through the host.
#pragma once
#include <fscore/wire/command_packet.h>

inline CommandPacket Packet(USHORT Command, USHORT Letter = 0) {
  CommandPacket p{};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = Command;
  p.Letter = Letter;
  return p;
}
