// Volumes: the disc in a device, mounted for reading or writing, and its session closed with
// the drive's own commands.
#include <cstring>
#include <string>

#include "storage_calls.h"
#include "storage_records.h"
#include "volume_facts.h"

namespace {

using kq::Recorded;

// Carries a volume from opening to closing over one device's drive. Opening checks that the drive
// is ready and makes a record that borrows the device, so the device record must outlive it.
// Mounting checks the disc and notes the mode in the record; properties can be read only after
// that, and a session closed only after mounting for writing. Setting a property changes the
// record alone and sends no command.
constexpr UCHAR kTestUnitReady = 0x00;
constexpr UCHAR kReadDiscInformation = 0x51;
constexpr UCHAR kModeSense10 = 0x5A, kModeSelect10 = 0x55;
constexpr UCHAR kCloseTrackSession = 0x5B;
constexpr UCHAR kImmediate = 0x01;
constexpr UCHAR kCloseTrack = 1, kCloseSessionFunction = 2;
constexpr UCHAR kPageFormat = 0x10;
constexpr UCHAR kWriteParametersPage = 0x05;
constexpr size_t kModeHeader10 = 8;
constexpr size_t kMultiSessionByte = 3;
constexpr UCHAR kMultiSessionMask = 0xC0;
constexpr UCHAR kNextSessionAllowed = 0xC0, kNoNextSession = 0x00;
constexpr size_t kDiscInformationLength = 34;
constexpr UCHAR kDiscStatusMask = 0x03, kDiscComplete = 0x02, kErasable = 0x10;
constexpr uint32_t kDone = 100;

// Big-endian, as the drive's replies are: bytes 0x01 0x0A give 266.
uint16_t Get16(const UCHAR* P) { return uint16_t(P[0] << 8 | P[1]); }

// An identifier's 8-bit characters as UTF-8.
std::string Utf8FromLatin1(const std::string& Text) {
  // Each character from 0x80 up becomes two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
  // 0xA9.
  constexpr unsigned char kLeadShift = 6, kLead = 0xC0, kTrail = 0x80, kTrailMask = 0x3F;
  std::string out;
  for (char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < kTrail) {
      out += c;
    } else {
      out += static_cast<char>(kLead | (u >> kLeadShift));
      out += static_cast<char>(kTrail | (u & kTrailMask));
    }
  }
  return out;
}

// The status handed over is a local, so its address holds only during the call, and whatever the
// callback writes there is dropped.
void Tell(KQ_Progress Progress, void* Context, uint32_t Percent) {
  if (!Progress) return;
  uint32_t status = 1;
  Progress(&status, Percent, 0, Context);
}

// The disc's information record; false with *Outcome when the drive did not give it.
bool DiscInformation(HANDLE Drive, UCHAR (&Info)[kDiscInformationLength], outside::CommandOutcome* Outcome) {
  *Outcome = outside::RunCommand(Drive, {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, UCHAR(sizeof(Info)), 0}, outside::Way::In,
                            Info, sizeof(Info));
  // A reply too short gives false while the outcome itself is still good; the mount call tells the
  // two apart by that.
  return Outcome->Good() && Outcome->Transferred > 11;
}

// Sets the write parameters' multi-session field: whether the drive leaves room for another
// session when it closes this one.
outside::CommandOutcome SetMultiSession(HANDLE Drive, UCHAR Field) {
  // 255 bytes is the most that the single length byte filled in these commands can state.
  UCHAR page[255] = {};
  outside::CommandOutcome o = outside::RunCommand(
      Drive, {kModeSense10, 0, kWriteParametersPage, 0, 0, 0, 0, 0, UCHAR(sizeof(page)), 0}, outside::Way::In, page,
      sizeof(page));
  if (!o.Good()) return o;
  // Bytes 6 and 7 hold the length of the block descriptors that lie between header and page: with
  // none the page starts at 8, with 8 bytes of them at 16.
  const size_t at = kModeHeader10 + Get16(page + 6);
  // Both the field and the whole page must have arrived, since the page is sent back entire. With
  // the page at 8 and a page length of 50, at least 60 bytes are needed. A shorter reply is marked
  // as a check condition, because the command itself succeeded.
  if (o.Transferred < at + kMultiSessionByte + 1 || o.Transferred < at + 2 + page[at + 1]) {
    o.ScsiStatus = SCSISTAT_CHECK_CONDITION;
    return o;
  }
  const size_t length = at + 2 + page[at + 1];
  page[0] = page[1] = 0;  // the mode data length is reserved in a select
  page[at] &= 0x3F;       // and so is the saveable bit
  // Only the top two bits change and the low six keep what the drive reported: 0x04 becomes 0xC4
  // when another session is allowed and stays 0x04 when not.
  page[at + kMultiSessionByte] = UCHAR((page[at + kMultiSessionByte] & ~kMultiSessionMask) | Field);
  return outside::RunCommand(Drive, {kModeSelect10, kPageFormat, 0, 0, 0, 0, 0, 0, UCHAR(length), 0}, outside::Way::Out, page,
                        static_cast<ULONG>(length));
}

}  // namespace

// The caller's pointer is cleared before the drive is asked, so a drive that is not ready leaves
// it null. The record made on success belongs to the caller until KQ_Volume_Close.
KQAPI int KQ_StorageDevice_OpenVolume(KQ_StorageDevice Device, void*, void*, void*, KQ_StorageVolume* Volume) {
  if (!Device || !Volume) return Recorded(__func__, "", KQ_ERROR_PARAMETER);
  *Volume = nullptr;
  const outside::CommandOutcome o = outside::RunCommand(Device->Drive(), {kTestUnitReady, 0, 0, 0, 0, 0}, outside::Way::None, nullptr, 0);
  if (!o.Good()) return Recorded(__func__, "", kq::CodeOf(o));
  auto* v = new KQ_VolumeRecord;
  v->Device = Device;
  *Volume = v;
  return Recorded(__func__, "", KQ_OK);
}

// Mounting sends only the disc information command. For writing, a disc status byte of 0x0E
// (complete, not erasable) is refused, while 0x1E (complete, erasable) passes. Progress is told as
// 0 and then 100, and the 100 comes only on success.
KQAPI int KQ_Volume_Mount(KQ_StorageVolume Volume, const uint32_t* Mode, KQ_Progress Progress, void* Context) {
  const std::string args = Mode ? std::to_string(*Mode) : "null";
  if (!Volume || !Mode || (*Mode != KQ_MOUNT_READ && *Mode != KQ_MOUNT_WRITE))
    return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  Tell(Progress, Context, 0);
  UCHAR info[kDiscInformationLength] = {};
  outside::CommandOutcome o;
  // A good outcome here means a short reply, which has no drive error to translate.
  if (!DiscInformation(Volume->Device->Drive(), info, &o)) return Recorded(__func__, args, o.Good() ? KQ_ERROR_DEVICE : kq::CodeOf(o));
  // A finalised write-once disc takes nothing more; a rewritable one reports itself complete
  // once formatted, and is written all the same.
  if (*Mode == KQ_MOUNT_WRITE && !(info[2] & kErasable) && (info[2] & kDiscStatusMask) == kDiscComplete)
    return Recorded(__func__, args, KQ_ERROR_DEVICE);
  // Set only after the checks, so a failed mount leaves the earlier mode standing.
  Volume->MountMode = *Mode;
  Tell(Progress, Context, kDone);
  return Recorded(__func__, args, KQ_OK);
}

// The facts are read from the disc again on every successful pass through the checks; nothing is
// cached in the record, so a session closed in between shows up.
KQAPI int KQ_Volume_GetProperty(KQ_StorageVolume Volume, const uint32_t* Property, uint32_t Size, void* Buffer,
                          uint32_t* Returned, void*, void*, void*, void*) {
  const std::string args = (Property ? std::to_string(*Property) : "null") + " " + std::to_string(Size);
  // Cleared first, so every failure below reports no bytes returned.
  if (Returned) *Returned = 0;
  if (!Volume || !Property || !Buffer) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  const uint32_t id = *Property;
  if (id != KQ_VOLUME_REVISION_STATE && id != KQ_VOLUME_STATE && id != KQ_VOLUME_IMPLEMENTATION)
    return Recorded(__func__, args, KQ_ERROR_NOT_SUPPORTED);
  const bool word = id != KQ_VOLUME_IMPLEMENTATION;
  // What a volume holds is known once it is mounted.
  if (!Volume->MountMode || (word && Size < sizeof(uint32_t))) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  kq::VolumeFacts facts;
  if (int code = kq::ReadVolumeFacts(Volume->Device->Drive(), &facts)) return Recorded(__func__, args, code);
  if (word) {
    const uint32_t value = id == KQ_VOLUME_REVISION_STATE
                               ? kq::RevisionBit(facts.Revision)
                               : KQ_VOLUME_RECOGNISED | (facts.SessionClosed ? KQ_VOLUME_CLOSED : 0);
    // Copied by bytes, as the caller's buffer need not be aligned for a word.
    std::memcpy(Buffer, &value, sizeof(value));
    if (Returned) *Returned = sizeof(value);
    return Recorded(__func__, args + " = " + std::to_string(value), KQ_OK);
  }
  const std::string text = Utf8FromLatin1(facts.Implementation);
  // The size is counted after conversion and with the closing zero: one character 0xE9 needs 3
  // bytes. A buffer too small gets nothing, not a cut text.
  if (Size < text.size() + 1) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  std::memcpy(Buffer, text.c_str(), text.size() + 1);
  if (Returned) *Returned = static_cast<uint32_t>(text.size() + 1);
  return Recorded(__func__, args + " = " + text, KQ_OK);
}

// Works before or after mounting. The values set here are not what KQ_Volume_GetProperty returns,
// which comes from the disc.
KQAPI int KQ_Volume_SetProperty(KQ_StorageVolume Volume, const uint32_t* Property, uint32_t Size, const void* Value, void*,
                          void*, void*) {
  const std::string args = (Property ? std::to_string(*Property) : "null") + " " + std::to_string(Size);
  if (!Volume || !Property || !Value) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  if (*Property == KQ_VOLUME_UDF_REVISION) {
    if (Size != sizeof(uint32_t)) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
    std::memcpy(&Volume->Revision, Value, sizeof(uint32_t));
    return Recorded(__func__, args + " = " + std::to_string(Volume->Revision), KQ_OK);
  }
  if (*Property == KQ_VOLUME_IMPLEMENTATION) {
    // 12 bytes from a 32-bit caller, pointer-sized on 64-bit.
    if (Size != sizeof(KQ_Identity)) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
    KQ_Identity id;
    std::memcpy(&id, Value, sizeof(id));
    if (!id.Name || id.Length == 0 || id.Length > CDROM_EXCLUSIVE_CALLER_LENGTH)
      return Recorded(__func__, args, KQ_ERROR_PARAMETER);
    // The name need not end in a zero: copying stops at the first zero or at Length. A length of 8
    // over "ABC" and a zero stores three characters. The record keeps its own copy.
    Volume->Implementation.assign(id.Name, strnlen(id.Name, id.Length));
    return Recorded(__func__, args + " = " + Volume->Implementation, KQ_OK);
  }
  return Recorded(__func__, args, KQ_ERROR_NOT_SUPPORTED);
}

// Unlike the other calls, this one returns its own parameter and device errors negated, and the
// drive's sense word when a command was sent but failed.
KQAPI int KQ_Volume_CloseSession(KQ_StorageVolume Volume, KQ_Progress Progress, void* Context, uint32_t Mode) {
  const std::string args = std::to_string(Mode);
  if (!Volume || (Mode != KQ_CLOSE_SESSION && Mode != KQ_CLOSE_AND_FINALISE))
    return Recorded(__func__, args, -KQ_ERROR_PARAMETER);
  if (Volume->MountMode != KQ_MOUNT_WRITE) return Recorded(__func__, args, -KQ_ERROR_PARAMETER);
  HANDLE drive = Volume->Device->Drive();
  // Must come before the close, because the drive takes the choice from its write parameters when
  // it closes the session.
  outside::CommandOutcome o = SetMultiSession(drive, Mode == KQ_CLOSE_SESSION ? kNextSessionAllowed : kNoNextSession);
  if (!o.Good()) return Recorded(__func__, args, o.Sent ? o.SenseWord() : -KQ_ERROR_DEVICE);
  Tell(Progress, Context, 0);
  // The last track is closed first when it is still open; one already closed says so and
  // the session is closed all the same.
  UCHAR info[kDiscInformationLength] = {};
  if (!DiscInformation(drive, info, &o)) return Recorded(__func__, args, o.Sent ? o.SenseWord() : -KQ_ERROR_DEVICE);
  const UCHAR lastTrack = info[6];
  // Sent without the immediate bit, and only a command that could not be sent ends the call.
  o = outside::RunCommand(drive, {kCloseTrackSession, 0, kCloseTrack, 0, 0, lastTrack, 0, 0, 0, 0}, outside::Way::None, nullptr, 0);
  if (!o.Sent) return Recorded(__func__, args, -KQ_ERROR_DEVICE);
  // Lets the drive settle before the next command; no progress is reported for this wait.
  o = outside::WaitUntilReady(drive, nullptr, nullptr);
  // With the immediate bit the drive answers at once and goes on working, so the wait below can
  // report progress.
  o = outside::RunCommand(drive, {kCloseTrackSession, kImmediate, kCloseSessionFunction, 0, 0, 0, 0, 0, 0, 0},
                     outside::Way::None, nullptr, 0);
  // Skipped after a refusal, so that the refusal's own outcome is what gets returned.
  if (o.Good()) o = outside::WaitUntilReady(drive, Progress, Context);
  if (!o.Sent) return Recorded(__func__, args, -KQ_ERROR_DEVICE);
  if (!o.Good()) return Recorded(__func__, args, o.SenseWord());
  Tell(Progress, Context, kDone);
  return Recorded(__func__, args, 0);
}

// Frees the record only: no command is sent, an open session stays open and the device record is
// left alone. Null is accepted, as delete ignores it.
KQAPI void KQ_Volume_Close(KQ_StorageVolume Volume) {
  Recorded(__func__, "", KQ_OK);
  delete Volume;
}

