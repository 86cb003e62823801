// Write sessions, the succeed-TUR helpers and the reservation query.
#include <windows.h>
#include <outside/drive_access.h>
#include <outside/drive_commands.h>
#include <outside/recorder_reservations.h>

#include <cstring>
#include <cstdio>
#include <string>

#include "outside/kelptc.h"
#include "runtime_state.h"

namespace {

using kelptc::Recorded;

constexpr UCHAR kTestUnitReady = 0x00;
constexpr int kDone = 1, kNotDone = 0, kFailed = -1;

std::string Hex(uint32_t Address) {
  // Six digits cover the three bytes of an address, so 0x010200 reads "010200"; the buffer also
  // has room for all eight digits of a larger value.
  char text[16];
  std::snprintf(text, sizeof(text), "%06X", Address);
  return text;
}

// Whether the drive is held exclusively by any program.
bool HeldExclusively(char Letter) {
  HANDLE volume = outside::OpenDriveVolume(Letter);
  // A volume that cannot be opened counts as not held.
  if (volume == INVALID_HANDLE_VALUE) return false;
  const bool held = outside::ExclusiveHolder(volume, nullptr);
  CloseHandle(volume);
  return held;
}

// Adds or removes Address in one of the runtime's sets; false when it was already so.
bool Mark(std::set<uint32_t>* Set, uint32_t Address, bool On) {
  std::lock_guard<std::mutex> g(kelptc::State().Lock);
  return On ? Set->insert(Address).second : Set->erase(Address) > 0;
}

}  // namespace

KELPTCAPI int KWR4VSDStartWriteSession(uint32_t Address) {
  HANDLE drive = kelptc::OpenDriveAt(Address);
  if (drive == INVALID_HANDLE_VALUE) return Recorded(__func__, Hex(Address), kNotDone);
  // TEST UNIT READY transfers no data and only asks whether the drive is ready. The handle is
  // closed straight after, so a session is just an entry in WriteSessions and keeps no drive open.
  const outside::CommandOutcome o =
      outside::RunCommand(drive, {kTestUnitReady, 0, 0, 0, 0, 0}, outside::Way::None, nullptr, 0);
  CloseHandle(drive);
  if (!o.Good()) return Recorded(__func__, Hex(Address), kNotDone);
  // The result of Mark is ignored, so starting a session twice answers done both times, yet a
  // single close ends it.
  Mark(&kelptc::State().WriteSessions, Address, true);
  return Recorded(__func__, Hex(Address), kDone);
}

KELPTCAPI int KWR4VSDCloseWriteSession(uint32_t Address) {
  // The drive is not opened here, so a session can be closed after its drive has gone. An address
  // without a session answers kNotDone.
  const bool was = Mark(&kelptc::State().WriteSessions, Address, false);
  return Recorded(__func__, Hex(Address), was ? kDone : kNotDone);
}

KELPTCAPI int KWR4VSDStartSucceedTURs(uint32_t Address) {
  // The drive only has to exist; unlike a write session, it need not be ready.
  HANDLE drive = kelptc::OpenDriveAt(Address);
  if (drive == INVALID_HANDLE_VALUE) return Recorded(__func__, Hex(Address), kFailed);
  CloseHandle(drive);
  Mark(&kelptc::State().SucceedingTurs, Address, true);
  return Recorded(__func__, Hex(Address), 0);
}

KELPTCAPI int KWR4VSDStopSucceedTURs(uint32_t Address) {
  const bool was = Mark(&kelptc::State().SucceedingTurs, Address, false);
  return Recorded(__func__, Hex(Address), was ? 0 : kFailed);
}

KELPTCAPI int KWR4VSDQueryReserveEx(uint8_t* Record) {
  if (!Record) return Recorded(__func__, "", kNotDone);
  bool reserved;
  {
    std::lock_guard<std::mutex> g(kelptc::State().Lock);
    // Read under the lock, which is released before the drives are opened below, so slow drive
    // calls do not hold up other threads.
    reserved = !kelptc::State().WriteSessions.empty();
  }
  // Once reserved is true, the remaining drives are not opened, and the reservation driver is
  // asked only about a letter that is not held exclusively.
  for (char letter : outside::CdRomLetters())
    reserved = reserved || HeldExclusively(letter) || outside::ReservedThroughRecorderDriver(letter, nullptr);
  const uint16_t word = reserved ? 1 : 0;
  std::memset(Record, 0, KELPTC_RESERVE_RECORD_SIZE);
  // Copied bytewise because Record carries no promise of alignment. On a little-endian machine a
  // reserved drive gives 1 in byte 90 and 0 in byte 91.
  std::memcpy(Record + KELPTC_RESERVED_WORD_AT, &word, sizeof(word));
  return Recorded(__func__, reserved ? "reserved" : "free", kDone);
}
