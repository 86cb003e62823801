// A second program on the machine that wants a drive the application may hold: its requests to
// the core's reservation go through a core handle of its own; a recording program of its own
// reserves the recorder through the maker's reservation driver.
#pragma once
#include <disc/exclusive_access.h>
#include <shared/recorder_reservation.h>

#include <cstdint>
#include <cstring>

#include "core_packets.h"
#include "handle_closer.h"

namespace test {

class OtherProgram {
 public:
  OtherProgram() : Core_{OpenCore()} {}
  // Whatever it still holds through the recorder driver goes with it, however a test ends.
  ~OtherProgram() {
    for (int drive = 0; drive < 26; ++drive)
      if (HeldThroughDriver_ & (1u << drive)) HoldThroughRecorderDriver(drive, false);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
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
  // Reserves (or gives back) the drive's recorder through the maker's reservation driver, as
  // another recording program does; false when the driver is missing or refuses.
  bool HoldThroughRecorderDriver(int Drive, bool Hold) {
    if (!Driver_.Handle) {
      HANDLE driver = CreateFileA(kRecorderReservationPaths[0], GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (driver == INVALID_HANDLE_VALUE) return false;
      Driver_.Handle = driver;
    }
    RecorderReservation r = {};
    r.Letter = static_cast<ULONG>('A' + Drive);
    r.Client = kClient;
    std::strcpy(r.Owner, "Other");
    r.Mode = RESERVATION_MODE_EXCLUSIVE;
    DWORD returned = 0;
    if (!DeviceIoControl(Driver_.Handle, Hold ? KWR4_IOCTL_RESERVE : KWR4_IOCTL_RELEASE, &r, sizeof r, &r, sizeof r,
                         &returned, nullptr) ||
        ReservationReply(r) != 0)
      return false;
    HeldThroughDriver_ = Hold ? HeldThroughDriver_ | 1u << Drive : HeldThroughDriver_ & ~(1u << Drive);
    return true;
  }

 private:
  static constexpr ULONG kClient = 0x4F746872;  // told apart from the core's own client
  Closer Core_;
  Closer Driver_{nullptr};
  uint32_t HeldThroughDriver_ = 0;  // a bit per drive
};

}  // namespace test
