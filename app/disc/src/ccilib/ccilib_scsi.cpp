// SCSI commands through the pass-through on the drive's volume ("\\?\E:"). Each call opens and
// closes its own handle, so job threads and the main window may send at the same time.
#include <disc/ccilib.h>
#include <image/portable_helpers.h>
#include <shared/storage_requests.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ccilib_internal.h"

namespace ccilib {
namespace {

constexpr UCHAR kSenseLength = 32;
constexpr ULONG kTimeoutSeconds = 60;
constexpr UCHAR kTargetId = 1;
constexpr uintptr_t kAlignment = 8;

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kStartStopLoad = 3;   // start and load: close the tray
constexpr uint8_t kStartStopEject = 2;  // stop and eject
constexpr uint32_t kSixByteCdb = 6;
constexpr size_t kStartStopControlByte = 4;

// Header and sense bytes travel as one buffer. The driver finds the sense bytes by their offset
// from the start of the header, so Header has to stay first.
struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT Header;
  UCHAR Sense[kSenseLength];
};

// If both direction bits are set, data out wins; with neither, the command has no data phase.
UCHAR DataDirection(uint32_t Direction) {
  if (Direction & CCI_DATA_OUT) return SCSI_IOCTL_DATA_OUT;
  if (Direction & CCI_DATA_IN) return SCSI_IOCTL_DATA_IN;
  return SCSI_IOCTL_DATA_UNSPECIFIED;
}

// A fixed command of CDB length 6 without data: the status byte, or the error word when the
// command could not be sent.
uint32_t FixedCommand(int Drive, const uint8_t (&Cdb)[kSixByteCdb]) {
  UCHAR status = 0;
  const uint32_t sent = SendScsi(Drive, 0, 0, nullptr, kSixByteCdb, Cdb, &status);
  // Both kinds of failure are nonzero, so a caller can only rely on 0 meaning good.
  return sent ? sent : status;
}

uint32_t StartStop(int Drive, uint8_t Action) {
  // The other bytes stay 0. That leaves the Immed bit of byte 1 clear, so the drive answers after
  // the tray action has ended and not when it starts.
  uint8_t cdb[kSixByteCdb] = {kStartStopUnit};
  cdb[kStartStopControlByte] = Action;
  return FixedCommand(Drive, cdb);
}

}  // namespace

// Only reports and never stops the program; the caller has to act on the returned value.
bool ArgumentHolds(bool Condition, int Line) {
  if (!Condition) image::DebugPrint("ASSERTION-> .\\ccilib %i \n", Line);
  return Condition;
}

uint32_t SendScsi(int Drive, uint32_t Direction, uint32_t Length, void* Data, uint32_t CdbLength, const uint8_t* Cdb,
                  UCHAR* Status) {
  // The length check keeps the copy into the header's fixed Cdb array within bounds. On every
  // error return *Status is left as it was.
  if (!IsDriveIndex(Drive) || CdbLength > sizeof(SCSI_PASS_THROUGH_DIRECT::Cdb)) return kCciInvalidArgument;
  const UCHAR direction = DataDirection(Direction);
  // The request wants its data 8-byte aligned; an unaligned caller's data goes through a copy.
  std::unique_ptr<UCHAR[]> copy;
  void* data = Data;
  if (Length && reinterpret_cast<uintptr_t>(Data) % kAlignment) {
    // The 8 spare bytes make room for moving the start up to an aligned address. The block is
    // zeroed, so bytes the drive does not send reach the caller as zeros.
    copy.reset(new (std::nothrow) UCHAR[Length + kAlignment]());
    if (!copy) return kCciNoBuffer;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(copy.get());
    // Rounds up to a multiple of 8: an address ending in 0x14 moves to 0x18. The start moves by at
    // most 7 bytes, so Length bytes still fit.
    data = reinterpret_cast<void*>((raw + kAlignment - 1) & ~(kAlignment - 1));
    if (direction == SCSI_IOCTL_DATA_OUT) std::memcpy(data, Data, Length);
  }
  PassThroughBlock b{};
  b.Header.Length = sizeof(b.Header);
  b.Header.TargetId = kTargetId;
  b.Header.CdbLength = static_cast<UCHAR>(CdbLength);
  b.Header.SenseInfoLength = kSenseLength;
  b.Header.DataIn = direction;
  b.Header.DataTransferLength = Length;
  b.Header.TimeOutValue = kTimeoutSeconds;
  b.Header.DataBuffer = Length ? data : nullptr;
  b.Header.SenseInfoOffset = offsetof(PassThroughBlock, Sense);
  std::memcpy(b.Header.Cdb, Cdb, CdbLength);

  const char path[] = {'\\', '\\', '?', '\\', LetterOf(Drive), ':', 0};
  // The pass-through request needs a handle with both read and write access; the sharing flags let
  // others keep the volume open meanwhile.
  HANDLE volume = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return kCciVolumeNotOpened;
  DWORD returned = 0;
  const BOOL sent =
      DeviceIoControl(volume, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof(b), &b, sizeof(b), &returned, nullptr);
  CloseHandle(volume);
  // This is a request that did not go through. A command the drive itself refused passes this
  // point and shows in the status byte.
  if (!sent) return kCciFailed;
  // Runs before the status is judged, so the caller's buffer is overwritten even when the drive
  // reports an error.
  if (copy && direction == SCSI_IOCTL_DATA_IN) std::memcpy(Data, data, Length);
  *Status = b.Header.ScsiStatus;
  return 0;
}

}  // namespace ccilib

uint32_t ScsiCommand(int Drive, uint32_t Direction, uint32_t Length, void* Data, uint32_t CdbLength,
                     const uint8_t* Cdb) {
  if (!CCI_CHECK(Cdb != nullptr) || !CCI_CHECK(Length == 0 || Data != nullptr)) return kCciInvalidArgument;
  UCHAR status = 0;
  const uint32_t sent = ccilib::SendScsi(Drive, Direction, Length, Data, CdbLength, Cdb, &status);
  if (sent) return sent;
  // Folds every status but good into kCciFailed; a caller that needs the status byte itself has to
  // use SendScsi.
  return status == SCSISTAT_GOOD ? kCciSuccess : kCciFailed;
}

uint32_t ScsiTestUnitReady(int Drive) {
  const uint8_t cdb[ccilib::kSixByteCdb] = {ccilib::kTestUnitReady};
  return ccilib::FixedCommand(Drive, cdb);
}

uint32_t ScsiLoadMedium(int Drive) { return ccilib::StartStop(Drive, ccilib::kStartStopLoad); }

uint32_t ScsiEjectMedium(int Drive) { return ccilib::StartStop(Drive, ccilib::kStartStopEject); }
