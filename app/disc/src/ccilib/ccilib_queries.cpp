// Media and drive queries of the drive command library, over the drive access library and two
// SCSI commands (the capabilities page and the buffer capacity).
#include <disc/ccilib.h>

#include <cstring>
#include <vector>

#include "ccilib_internal.h"
#include "ccilib_tables.h"
#include "disc/api_binding.h"

namespace ccilib {
namespace api = disc::api;
namespace {

constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kReadBufferCapacity = 0x5C;
constexpr uint32_t kTenByteCdb = 10;
constexpr uint32_t kModeHeaderLength = 8;
constexpr uint32_t kBufferCapacityLength = 12;
// Offsets in the MODE SENSE(10) answer of the capabilities page (its 8-byte header included).
constexpr size_t kObsoleteWriteSpeedAt = 28;
constexpr size_t kCurrentWriteSpeedAt = 36;
constexpr size_t kSpeedDescriptorCountAt = 38;
constexpr size_t kSpeedDescriptorsAt = 40;
constexpr size_t kSpeedDescriptorSize = 4;
constexpr size_t kDescriptorSpeedAt = 2;
constexpr size_t kFreeBufferAt = 8;
// Turns kB/s into a multiple of 1x: 8448 / 176 = 48.
constexpr uint32_t kSpeedUnit = 176;

// The unmount's operation, polled this often and this long.
constexpr DWORD kUnmountPollMs = 100;
constexpr DWORD kUnmountWaitMs = 120000;

// Asks for as many bytes as Data holds, so the caller sizes it first. False covers both a command
// that could not be sent and one the drive answered with a status other than good.
bool DataIn(int Drive, std::vector<uint8_t>* Data, const uint8_t* Cdb) {
  return ScsiCommand(Drive, CCI_DATA_IN, static_cast<uint32_t>(Data->size()), Data->data(), kTenByteCdb, Cdb) == 0;
}

// MODE SENSE(10) of the capabilities page: first its length, then the whole page.
bool ReadCapabilitiesPage(int Drive, std::vector<uint8_t>* Page) {
  // Bytes 7 and 8 are the big-endian allocation length; the first pass asks for the 8-byte header
  // alone.
  uint8_t cdb[kTenByteCdb] = {kModeSense10, 0, kCapabilitiesPage, 0, 0, 0, 0, 0, kModeHeaderLength, 0};
  Page->assign(kModeHeaderLength, 0);
  if (!DataIn(Drive, Page, cdb)) return false;
  const uint32_t length = BigEndian16(*Page, 0) + 2;  // the mode data length counts from byte 2
  // Nothing beyond the header means there is no page to read. With 0x00 0x3A in the first two
  // bytes the length is 58 + 2 = 60, and the second pass asks for 60 bytes.
  if (length <= kModeHeaderLength) return false;
  cdb[7] = static_cast<uint8_t>(length >> 8);
  cdb[8] = static_cast<uint8_t>(length);
  Page->assign(length, 0);
  return DataIn(Drive, Page, cdb);
}

// When the page cannot be read, the speeds keep the zeros Query gave them and their Known bits
// stay clear.
void FillWriteSpeeds(int Drive, CciDriveDetails* D) {
  std::vector<uint8_t> page;
  if (!ReadCapabilitiesPage(Drive, &page)) return;
  const uint32_t count = BigEndian16(page, kSpeedDescriptorCountAt);
  // Only the descriptors the drive actually sent are read.
  for (uint32_t i = 0; i < count; ++i) {
    // Descriptor 1 has its speed at 40 + 4 + 2 = 46, so the page needs at least 48 bytes for it; a
    // count larger than the page ends the loop here.
    const size_t at = kSpeedDescriptorsAt + i * kSpeedDescriptorSize + kDescriptorSpeedAt;
    if (at + 2 > page.size()) break;
    D->WriteSpeeds |= WriteSpeedBit(BigEndian16(page, at));
  }
  uint32_t current = BigEndian16(page, kCurrentWriteSpeedAt);
  // The current speed is also 0 when the page is too short to hold it, and then the older field is
  // used.
  if (!current) current = BigEndian16(page, kObsoleteWriteSpeedAt);
  // Rounds down, so 7056 kB/s gives 40. Anything below 176, a missing speed included, counts as 1.
  D->CurrentWriteSpeed = current / kSpeedUnit ? current / kSpeedUnit : 1;
  D->WriteSpeeds2 = D->WriteSpeeds;
  D->CurrentWriteSpeed2 = D->CurrentWriteSpeed;
  D->Known |= CCI_KNOWN_SPEEDS | CCI_KNOWN_CURRENT_SPEED;
}

void FillBuffer(int Drive, CciDriveDetails* D) {
  const uint8_t cdb[kTenByteCdb] = {kReadBufferCapacity, 0, 0, 0, 0, 0, 0, 0, kBufferCapacityLength, 0};
  std::vector<uint8_t> answer(kBufferCapacityLength);
  // The Known bit tells a buffer that was not read from one that has 0 bytes free.
  if (!DataIn(Drive, &answer, cdb)) return;
  D->FreeBufferBytes = BigEndian32(answer, kFreeBufferAt);
  D->Known |= CCI_KNOWN_BUFFER;
}

// Serves both public drive queries, which differ only in MustBeEnabled. Details is filled first
// and stays filled even when the identity part then fails. Without Identity the status is never
// read, so a disabled drive is not refused.
uint32_t Query(int Drive, CciDriveIdentity* Identity, CciDriveDetails* Details, bool MustBeEnabled) {
  if (!CCI_CHECK(IsDriveIndex(Drive)) || !CCI_CHECK(Identity || Details)) return kCciInvalidArgument;
  const char letter = LetterOf(Drive);
  if (Details) {
    std::memset(Details, 0, sizeof(*Details));
    ULONG profiles = 0;
    if (api::MekGetDriveMediaProfiles(letter, &profiles)) Details->MediaProfiles = ProfileBits(profiles);
    FillWriteSpeeds(Drive, Details);
    FillBuffer(Drive, Details);
  }
  if (!Identity) return kCciSuccess;
  std::memset(Identity, 0, sizeof(*Identity));
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0, instance = 0;
  const bool status = api::MekGetDriveStatus2(letter, &s1, &s2, &s3, &instance);
  // Adds the profile from the drive's status even if the media profiles word lacked it; this needs
  // both records to be asked for.
  if (status && (s1 & S1_MOUNT_RAINER_DEVICE) && Details) Details->MediaProfiles |= CCI_PROFILE_EASYWRITE;
  if (!status || (MustBeEnabled && !(s1 & S1_ENABLED))) return kCciFailed;
  // The extra byte leaves room for a terminator after a name of full length; the fixed-width
  // fields below are copied without one.
  char name[kCciDriveNameSize + 1] = {};
  api::MekGetDriveName(letter, name, sizeof name);
  std::memcpy(Identity->Name, name, kCciDriveNameSize);
  std::memcpy(Identity->ShortName, name, sizeof Identity->ShortName);
  const ULONG firmware = api::MekGetDriveFirmware(letter);
  // The firmware word is copied as its bytes lie in memory, not turned into digits.
  std::memcpy(Identity->Name + kCciFirmwareAt, &firmware, sizeof firmware);
  return kCciSuccess;
}

}  // namespace
}  // namespace ccilib

using namespace ccilib;

uint32_t CCI_GetMediaInfo(int Drive, CciMediaInfo* Media) {
  if (!CCI_CHECK(Media != nullptr) || !CCI_CHECK(IsDriveIndex(Drive))) return kCciInvalidArgument;
  std::memset(Media, 0, sizeof(*Media));
  const char letter = LetterOf(Drive);
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0, instance = 0;
  const bool status = api::MekGetDriveStatus2(letter, &s1, &s2, &s3, &instance);
  // Set before the status is checked, so a failed call still leaves the flags that belong to a
  // status word of 0.
  Media->Flags = MediaFlags(status ? s1 : 0);
  if (!status) return kCciFailed;
  MediaMetrics metrics{};
  // The instance comes from the status call above, which therefore has to run first.
  if (!api::MekGetMediaMetrics(letter, instance, &metrics)) return kCciFailed;
  Media->TrackCount = metrics.Tracks;
  Media->HasTracks = metrics.Tracks != 0;
  Media->SessionCount = metrics.Sessions;
  // A blank medium does not count as having an open session, even with the session bit set.
  Media->OpenSession = (s1 & S1_SESSIONOPEN) && !(s1 & S1_BLANK);
  MediaStats stats{};
  // The capacity is optional: without statistics it stays 0 and the call still succeeds. A partial
  // block is dropped.
  if (api::MekGetMediaStats(letter, &stats)) Media->CapacityBlocks = static_cast<uint32_t>(stats.Capacity / kCciBlockSize);
  return kCciSuccess;
}

// With an identity asked for, a drive whose S1_ENABLED bit is clear gives kCciFailed.
uint32_t CCI_QueryDrive(int Drive, CciDriveIdentity* Identity, CciDriveDetails* Details) {
  return Query(Drive, Identity, Details, true);
}

// Accepts a disabled drive too, as long as its status can be read.
uint32_t CCI_GetDriveDetails(int Drive, CciDriveIdentity* Identity, CciDriveDetails* Details) {
  return Query(Drive, Identity, Details, false);
}

// Blocks the calling thread until the unmount ends, for about two minutes at most.
uint32_t CCI_UnmountEject(int Drive) {
  if (!api::IsApiDllLoaded()) return kCciApiNotLoaded;
  if (!CCI_CHECK(IsDriveIndex(Drive))) return kCciInvalidArgument;
  const ULONG op = api::MekStartAsyncOp(LetterOf(Drive), 0, OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT, nullptr, nullptr);
  if (!op) return kCciFailed;
  uint32_t result = kCciTimedOut;
  // Both ends count: 0 to 120000 in steps of 100 makes at most 1201 polls. If none sees the end,
  // the result stays kCciTimedOut.
  for (DWORD waited = 0; waited <= kUnmountWaitMs; waited += kUnmountPollMs) {
    OperationStatus status{};
    if (!api::MekGetOpStatus(op, &status)) {
      result = kCciFailed;
      break;
    }
    if (status.State == OPSTATE_FINISHED) {
      // Only a plain success ejected the medium; every other result is a failure.
      result = status.Result == RESULT_SUCCESS ? kCciSuccess : kCciFailed;
      break;
    }
    Sleep(kUnmountPollMs);
  }
  // Every way out of the loop passes here, so the handle is also freed after a timeout or a failed
  // poll.
  api::MekFreeOpHandle(op);
  return result;
}
