/*
 * Wraps SCSI commands in buffered pass-through requests and turns the answers into a
 * CommandOutcome. RunCommand sends one command with its data, while WaitUntilReady repeats TEST
 * UNIT READY until the drive stops reporting a pending state. Both lay out header and sense as one
 * Block, and a check condition still counts as sent, with its sense fields filled in.
 */
#include "outside/drive_commands.h"

#include <algorithm>

#include <cstring>

namespace outside {
namespace {

constexpr UCHAR kSenseLength = 32;
constexpr ULONG kTimeoutSeconds = 60;
constexpr ULONG kMaxData = 64 * 1024;
constexpr UCHAR kTestUnitReady = 0x00;
constexpr UCHAR kNotReady = 0x02;
constexpr UCHAR kAscNotReady = 0x04;
// ASCQs of "logical unit not ready" that end by themselves.
constexpr UCHAR kBecomingReady = 0x01, kFormatInProgress = 0x04, kOperationInProgress = 0x07,
                kLongWriteInProgress = 0x08;
constexpr UCHAR kSenseKeySpecificValid = 0x80;
constexpr DWORD kPollMs = 50;
// The longest erase of a slow drive, with room to spare: a drive that never ends is left.
constexpr DWORD kWaitLimitMs = 2 * 60 * 60 * 1000;

// The sense area follows the header in the same buffer, because the request names it by offset and
// not by pointer.
struct Block {
  SCSI_PASS_THROUGH Header;
  UCHAR Sense[kSenseLength];
};

}  // namespace

CommandOutcome RunCommand(HANDLE Drive, const std::vector<UCHAR>& Cdb, Way Direction, void* Data, ULONG Length) {
  CommandOutcome o;
  if (Cdb.empty() || Cdb.size() > sizeof(SCSI_PASS_THROUGH::Cdb) || Length > kMaxData ||
      (Length && !Data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return o;
  }
  // One buffer serves both ways: the Block first, then the data at offset sizeof(Block), which is
  // what DataBufferOffset tells the driver.
  std::vector<UCHAR> buffer(sizeof(Block) + Length);
  Block b = {};
  b.Header.Length = sizeof(SCSI_PASS_THROUGH);
  b.Header.CdbLength = static_cast<UCHAR>(Cdb.size());
  b.Header.SenseInfoLength = kSenseLength;
  b.Header.SenseInfoOffset = offsetof(Block, Sense);
  b.Header.DataIn = Direction == Way::In ? SCSI_IOCTL_DATA_IN
                    : Direction == Way::Out ? SCSI_IOCTL_DATA_OUT
                                            : SCSI_IOCTL_DATA_UNSPECIFIED;
  b.Header.DataTransferLength = Direction == Way::None ? 0 : Length;
  b.Header.DataBufferOffset = sizeof(Block);
  b.Header.TimeOutValue = kTimeoutSeconds;
  std::memcpy(b.Header.Cdb, Cdb.data(), Cdb.size());
  std::memcpy(buffer.data(), &b, sizeof(b));
  if (Direction == Way::Out && Length) std::memcpy(buffer.data() + sizeof(Block), Data, Length);
  DWORD returned = 0;
  const DWORD size = static_cast<DWORD>(buffer.size());
  if (!DeviceIoControl(Drive, IOCTL_SCSI_PASS_THROUGH, buffer.data(), size, buffer.data(), size, &returned, nullptr))
    return o;
  std::memcpy(&b, buffer.data(), sizeof(b));
  o.Sent = true;
  o.ScsiStatus = b.Header.ScsiStatus;
  // The driver rewrites the transfer length; the bound keeps the copy within the caller's Length
  // bytes.
  o.Transferred = std::min<ULONG>(b.Header.DataTransferLength, Length);
  if (Direction == Way::In && o.Transferred) std::memcpy(Data, buffer.data() + sizeof(Block), o.Transferred);
  // Bytes up to 13 are read, so a shorter sense leaves key, ASC and ASCQ at 0.
  if (o.ScsiStatus == SCSISTAT_CHECK_CONDITION && b.Header.SenseInfoLength >= 14) {
    o.Key = b.Sense[2] & 0x0F;
    o.Asc = b.Sense[12];
    o.Ascq = b.Sense[13];
  }
  return o;
}

CommandOutcome WaitUntilReady(HANDLE Drive, DriveProgress Progress, void* Context) {
  CommandOutcome o;
  // Counts only the sleeps, not the time the commands take, so the real wait can exceed the limit.
  for (DWORD waited = 0;; waited += kPollMs) {
    // The progress rides in the sense of the not-ready answer.
    Block b = {};
    b.Header.Length = sizeof(SCSI_PASS_THROUGH);
    b.Header.CdbLength = 6;
    b.Header.SenseInfoLength = kSenseLength;
    b.Header.SenseInfoOffset = offsetof(Block, Sense);
    b.Header.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    b.Header.TimeOutValue = kTimeoutSeconds;
    b.Header.Cdb[0] = kTestUnitReady;
    DWORD returned = 0;
    o = CommandOutcome{};
    if (!DeviceIoControl(Drive, IOCTL_SCSI_PASS_THROUGH, &b, sizeof(b), &b, sizeof(b), &returned, nullptr)) return o;
    o.Sent = true;
    o.ScsiStatus = b.Header.ScsiStatus;
    // The progress below reads sense bytes up to 17, hence 18 here; with less, the key stays 0 and
    // the wait ends.
    if (o.ScsiStatus == SCSISTAT_CHECK_CONDITION && b.Header.SenseInfoLength >= 18) {
      o.Key = b.Sense[2] & 0x0F;
      o.Asc = b.Sense[12];
      o.Ascq = b.Sense[13];
    }
    const bool pending = o.Key == kNotReady && o.Asc == kAscNotReady &&
                         (o.Ascq == kBecomingReady || o.Ascq == kFormatInProgress ||
                          o.Ascq == kOperationInProgress || o.Ascq == kLongWriteInProgress);
    // Any other answer ends the wait, good or not, so the caller must check the outcome.
    if (!pending || waited >= kWaitLimitMs) return o;
    if (Progress && (b.Sense[15] & kSenseKeySpecificValid)) {
      uint32_t status = 1;
      // The drive counts progress in 65536ths: bytes 0x40 0x00 are 16384, and 16384 * 100 >> 16 is
      // 25. The largest value, 65535, gives 99.
      Progress(&status, ((uint32_t(b.Sense[16]) << 8 | b.Sense[17]) * 100) >> 16, 0, Context);
    }
    Sleep(kPollMs);
  }
}

}  // namespace outside
