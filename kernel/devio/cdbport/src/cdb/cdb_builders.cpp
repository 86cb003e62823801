// One builder per command: fill the CDB, run it through the core, take from the answer only
// what the drive actually returned.
#include "cdb/cdb_bytes.h"
#include "cdb/quirks.h"

using namespace cdb_bytes;

namespace {

// Copies an INQUIRY string of Width bytes, blanks trimmed at the end.
VOID TrimCopy(char* Out, const UCHAR* In, ULONG Width) {
  // Out must hold Width + 1 bytes: a full 8-byte vendor string puts its terminator at Out[8]. An
  // all-blank field gives an empty string.
  ULONG n = Width;
  while (n > 0 && (In[n - 1] == ' ' || In[n - 1] == 0)) --n;
  for (ULONG i = 0; i < n; ++i) Out[i] = static_cast<char>(In[i]);
  Out[n] = '\0';
}

}  // namespace

QRESULT CdbTestUnitReady(CdbCommandState* State) {
  UCHAR cdb[6] = {scsiop::kTestUnitReady};
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

// Clears the buffer first, so when AcceptShort lets a short answer through, the bytes the drive
// did not send read as zero.
QRESULT CdbRequestSense(CdbCommandState* State, UCHAR Sense[CDB_SENSE_LENGTH]) {
  UCHAR cdb[6] = {scsiop::kRequestSense, 0, 0, 0, CDB_SENSE_LENGTH, 0};
  RtlZeroMemory(Sense, CDB_SENSE_LENGTH);
  return AcceptShort(State, CdbExecuteCdb(State, cdb, 6, Sense, CDB_SENSE_LENGTH, CDB_DATA_IN));
}

// Out is cleared even when the command fails, so a caller then finds empty strings and zeros, not
// values of an earlier drive.
QRESULT CdbInquiry(CdbCommandState* State, CdbInquiryData* Out) {
  UCHAR cdb[6] = {scsiop::kInquiry, 0, 0, 0, 36, 0};
  UCHAR data[36] = {};
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 6, data, sizeof(data), CDB_DATA_IN));
  RtlZeroMemory(Out, sizeof(*Out));
  if (result != 0) return result;
  // Fields past what came back stay zero (data was cleared).
  UCHAR type = data[0] & 0x1F;
  // Packs two answer bytes into one: bit 7 is the removable flag, bits 0-2 the ANSI version. 0x80
  // and 0x02 give 0x82; Identify masks the version out again.
  Out->RemovableVersion = static_cast<UCHAR>((data[1] & 0x80) | (data[2] & 7));
  TrimCopy(Out->Vendor, data + 8, 8);
  TrimCopy(Out->Product, data + 16, 16);
  TrimCopy(Out->Revision, data + 32, 4);
  // Type 14 is reported as 0, plain disk, and so is a type 5 drive whose product begins with RRD.
  // CdbPlatformOpenDrive tests the changed type, so such a drive does not count as a CD-ROM there.
  if (type == 14) type = 0;
  if (type == 5 && Out->Product[0] == 'R' && Out->Product[1] == 'R' && Out->Product[2] == 'D') type = 0;
  Out->PeripheralType = type;
  return 0;
}

QRESULT CdbStartStopUnit(CdbCommandState* State, BOOLEAN Immediate, BOOLEAN Eject, BOOLEAN Start) {
  // Byte 4 holds start in bit 0 and load/eject in bit 1: Eject alone sends 2 and opens the tray,
  // Eject with Start sends 3 and loads it.
  UCHAR cdb[6] = {scsiop::kStartStopUnit, UCHAR(Immediate ? 1 : 0), 0, 0, UCHAR((Eject ? 2 : 0) | (Start ? 1 : 0)), 0};
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbPreventAllow(CdbCommandState* State, BOOLEAN Persistent, BOOLEAN Prevent) {
  UCHAR cdb[6] = {scsiop::kPreventAllow, 0, 0, 0, UCHAR((Persistent ? 2 : 0) | (Prevent ? 1 : 0)), 0};
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

// LastBlock is the address of the last block, not a count; the number of blocks is one more.
QRESULT CdbReadCapacity(CdbCommandState* State, ULONG* LastBlock, ULONG* BlockLength) {
  UCHAR cdb[10] = {scsiop::kReadCapacity};
  UCHAR data[8] = {};
  QRESULT result = CdbExecuteCdb(State, cdb, 10, data, sizeof(data), CDB_DATA_IN);
  // Both fields are needed, so a short answer is an error here instead of passing through
  // AcceptShort. Both outputs are 0 on failure.
  if (result == 0 && State->Transferred < 8) result = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  *LastBlock = result == 0 ? Get32(data) : 0;
  *BlockLength = result == 0 ? Get32(data + 4) : 0;
  return result;
}

QRESULT CdbRead10(CdbCommandState* State, PVOID Data, ULONG Address, USHORT Count, BOOLEAN Fua) {
  UCHAR cdb[10] = {scsiop::kRead10, UCHAR(Fua ? 8 : 0)};
  Be32(cdb + 2, Address);
  Be16(cdb + 7, Count);
  // The transfer length comes from State->BlockSize, so that must match the medium's block size
  // before the call: 16 blocks of 2048 bytes make 32768.
  return CdbExecuteCdb(State, cdb, 10, Data, ULONG(Count) * State->BlockSize, CDB_DATA_IN);
}

QRESULT CdbWriteBlocks(CdbCommandState* State, PVOID Data, ULONG Address, USHORT Count, BOOLEAN Streaming) {
  const ULONG length = ULONG(Count) * State->BlockSize;
  // The streaming bit is bit 7 of byte 10, which the 10-byte CDB does not have, so streaming needs
  // WRITE(12) even on drives without the quirk.
  if ((State->Quirks & CDB_QUIRK_ALWAYS_WRITE12) || Streaming) {
    UCHAR cdb[12] = {scsiop::kWrite12};
    Be32(cdb + 2, Address);
    Be32(cdb + 6, Count);
    if (Streaming) cdb[10] = 0x80;
    return CdbExecuteCdb(State, cdb, 12, Data, length, CDB_DATA_OUT);
  }
  UCHAR cdb[10] = {scsiop::kWrite10};
  Be32(cdb + 2, Address);
  Be16(cdb + 7, Count);
  // The flag is left out of a write of zero blocks, quirk or not.
  if ((State->Quirks & CDB_QUIRK_WRITE10_BYTE9_BIT7) && Count != 0) cdb[9] = 0x80;
  return CdbExecuteCdb(State, cdb, 10, Data, length, CDB_DATA_OUT);
}

// Address and block count stay zero, which asks the drive to flush its whole cache and not a
// range.
QRESULT CdbSynchronizeCache(CdbCommandState* State, BOOLEAN Immediate) {
  UCHAR cdb[10] = {scsiop::kSynchronizeCache, UCHAR(Immediate ? 2 : 0)};
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbSetCdSpeed(CdbCommandState* State, USHORT ReadSpeed, USHORT WriteSpeed) {
  UCHAR cdb[12] = {scsiop::kSetCdSpeed};
  // Speeds are in kilobytes per second, as the command defines them, and go out unchecked and
  // unrounded.
  Be16(cdb + 2, ReadSpeed);
  Be16(cdb + 4, WriteSpeed);
  return CdbExecuteCdb(State, cdb, 12, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbBlank(CdbCommandState* State, UCHAR Type, BOOLEAN Immediate, ULONG Address) {
  UCHAR cdb[12] = {scsiop::kBlank, UCHAR((Type & 7) | (Immediate ? 0x10 : 0))};
  // Replaces the whole byte, so both Type and the immediate bit are lost: a caller that asked for
  // Immediate must expect the command to last as long as the blanking.
  if (State->Quirks & CDB_QUIRK_BLANK_TYPE7) cdb[1] = 7;
  Be32(cdb + 2, Address);
  return CdbExecuteCdb(State, cdb, 12, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbCloseTrackSession(CdbCommandState* State, BOOLEAN Immediate, UCHAR Function, UCHAR Track) {
  // The track number belongs in byte 5; bytes 3 and 4 are reserved and stay zero.
  UCHAR cdb[10] = {scsiop::kCloseTrackSession, UCHAR(Immediate ? 1 : 0), Function, 0, 0, Track};
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbReserveTrack(CdbCommandState* State, ULONG Size) {
  UCHAR cdb[10] = {scsiop::kReserveTrack};
  Be32(cdb + 5, Size);
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}

// The sizes include the 8-byte mode parameter header: page 0x05 takes 8 + 52 = 60. An unlisted
// page gets 8, which is room for the header alone.
ULONG CdbModeSense10Allocation(UCHAR PageCode) {
  switch (PageCode) {
    case 0x01: case 0x08: case 0x20: return 20;
    case 0x03: case 0x2C: case 0x36: return 16;
    case 0x05: return 60;
    case 0x0F: case 0x10: case 0x21: case 0x2B: return 24;
    case 0x11: return 144;
    case 0x23: return 40;
    case 0x2A: return 38;
    case 0x2F: return 58;
    case 0x3E: return 12;
    case 0xAA: return 20;
    default: return 8;
  }
}

QRESULT CdbModeSense10(CdbCommandState* State, UCHAR PageCode, UCHAR* Page, ULONG PageSize, ULONG* Length) {
  *Length = 0;
  const bool descriptor = (State->Quirks & CDB_QUIRK_MODE_SENSE_BLOCK_DESCRIPTOR) != 0;
  // With the descriptor quirk the buffer must have 8 bytes more than the page finally needs: page
  // 0x2A asks for 38 + 8 = 46. A smaller buffer is refused before anything is written to it.
  const ULONG allocation = CdbModeSense10Allocation(PageCode) + (descriptor ? 8 : 0);
  if (Page == nullptr || PageSize < allocation) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  // Bit 3 of byte 1 asks the drive to leave out block descriptors; it is set only for a nonzero
  // ANSI version, which Identify stores. 0xAA is a private code for page 0x21 with an allocation
  // of 20 instead of 24.
  UCHAR cdb[10] = {scsiop::kModeSense10, UCHAR((State->AnsiVersion & 7) ? 8 : 0), UCHAR(PageCode == 0xAA ? 0x21 : PageCode)};
  Be16(cdb + 7, allocation);
  RtlZeroMemory(Page, allocation);
  QRESULT result = CdbExecuteCdb(State, cdb, 10, Page, allocation, CDB_DATA_IN);
  ULONG got = State->Transferred;
  // Stricter than AcceptShort: an underrun passes only if byte 9 arrived and is not zero.
  if (QCode(result) == Q_CTLR_ERROR && got > 9 && Page[9] != 0) result = 0;
  if (result != 0) return result;
  if (descriptor && got >= 16) {
    // Drop the 8-byte block descriptor so callers find the page at offset 8.
    RtlMoveMemory(Page + 8, Page + 16, got - 16);
    // With got at 46, 30 bytes moved down to offsets 8-37, so the stale copies at 38-45 are
    // cleared and got becomes 38.
    RtlZeroMemory(Page + got - 8, 8);
    got -= 8;
  }
  *Length = got;
  // Byte 9 is the page's own length, without the 8-byte header and the page's first 2 bytes, so
  // page 0x2F must say 58 - 10 = 48. *Length is already set when this check fails.
  if (PageCode == 0x2F && (got < 10 || Page[9] != allocation - (descriptor ? 8 : 0) - 10))
    return QResult(Q_INVALID_COMMAND, 2, 0x4D);
  return 0;
}

QRESULT CdbReadDiscInfo(CdbCommandState* State, CdbDiscInfo* Out) {
  UCHAR cdb[10] = {scsiop::kReadDiscInformation};
  UCHAR d[44] = {};
  Be16(cdb + 7, sizeof(d));
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN));
  if (result != 0) return result;
  const ULONG got = State->Transferred;  // bytes past it are zero
  Out->DiscStatus = d[2] & 3;
  Out->LastSessionState = (d[2] >> 2) & 3;
  Out->Erasable = (d[2] & 0x10) != 0;
  Out->FirstTrack = d[3];
  // The counts are split: the low bytes are in 4-6, the matching high bytes in 9-11.
  Out->Sessions = static_cast<USHORT>((d[9] << 8) | d[4]);
  // Counts the tracks of the last session only: first track 3 and last track 5 give 3. An empty
  // disc is set to 1 whatever its track fields say.
  Out->Tracks = static_cast<USHORT>(((d[11] << 8) | d[6]) - ((d[10] << 8) | d[5]) + 1);
  if (Out->DiscStatus == 0) Out->Tracks = 1;
  Out->DiscType = d[8];
  Out->BackgroundFormat = d[7] & 3;
  // A four-byte field counts only when it arrived whole; a cut-off one would otherwise read as a
  // plausible but wrong address.
  Out->LastLeadIn = got >= 20 ? Get32(d + 16) : 0;
  Out->FirstTrackInLastSession = static_cast<USHORT>((d[10] << 8) | d[5]);
  Out->LastTrackInLastSession = static_cast<USHORT>((d[11] << 8) | d[6]);
  Out->DiscId = got >= 16 ? Get32(d + 12) : 0;
  Out->Returned = got;
  return 0;
}

QRESULT CdbReadTrackInfo(CdbCommandState* State, UCHAR Track, CdbTrackInfo* Out) {
  // Byte 1 set to 1 makes the address field a track number. Track 0 is turned into 0xFF, which
  // asks for the incomplete track.
  UCHAR cdb[10] = {scsiop::kReadTrackInformation, 1, 0, 0, 0, UCHAR(Track ? Track : 0xFF)};
  UCHAR d[36] = {};
  Be16(cdb + 7, sizeof(d));
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN));
  if (result != 0) return result;
  // Success without any data would otherwise hand back an all-zero track as if it were real.
  if (State->Transferred == 0) return QResult(Q_INVALID_MEDIA, 0, CDB_DETAIL_SENSE);
  const ULONG got = State->Transferred;
  Out->TrackMode = d[5] & 0x0F;
  Out->DataMode = d[6] & 0x0F;
  // NextWritable has a meaning only when this flag is set, so test it first.
  Out->NextWritableValid = (d[7] & 1) != 0;
  Out->FixedPacket = (d[6] & 0x10) != 0;
  Out->Start = got >= 12 ? Get32(d + 8) : 0;
  Out->NextWritable = got >= 16 ? Get32(d + 12) : 0;
  Out->Free = got >= 20 ? Get32(d + 16) : 0;
  Out->Size = got >= 28 ? Get32(d + 24) : 0;
  Out->LastRecorded = got >= 32 ? Get32(d + 28) : 0;
  return 0;
}

namespace {

// Notification classes as the answer's header names them; the request's class mask has bit
// (1 << class) for each.
constexpr UCHAR kEventClassOperationalChange = 1;
constexpr UCHAR kEventClassMedia = 4;
constexpr UCHAR kPersistentlyPrevented = 0x80;  // operational change, byte 5
constexpr UCHAR kNoEventAvailable = 0x80;       // header byte 2: no descriptor follows

}  // namespace

// Polls once and returns at most one event, so a nonzero result can be news about the medium as
// well as a failed command. A ClassMask of 0x12 asks for classes 1 and 4.
QRESULT CdbGetEventStatus(CdbCommandState* State, UCHAR ClassMask) {
  UCHAR cdb[10] = {scsiop::kGetEventStatus, 1, 0, 0, ClassMask};
  UCHAR d[8] = {};
  Be16(cdb + 7, sizeof(d));
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN));
  // The tests below read up to byte 5, so an accepted answer of fewer than 6 bytes counts as no
  // event.
  if (result != 0 || State->Transferred < 6) return result;
  if (d[2] & kNoEventAvailable) return 0;
  const UCHAR cls = d[2] & 7;
  if (cls == kEventClassMedia) {
    const UCHAR event = d[4] & 0x0F;
    // The word is 0x17 with class 1 in bits 6-7 and detail 0x21 on top: 0x2157.
    if (event == 1) return QResult(Q_REMOVE_MEDIA, 1, CDB_DETAIL_SRB);
    if (event == 2) return QResult(Q_NEW_MEDIA, 2, CDB_DETAIL_SRB);
    // A removal event is ignored while bit 1 of byte 5 still says a medium is present.
    if (event == 3 && !(d[5] & 2)) return QResult(Q_NO_MEDIA, 1, CDB_DETAIL_SRB);
  } else if (cls == kEventClassOperationalChange && (d[5] & kPersistentlyPrevented)) {
    // Another program holds the medium in.
    return QResult(Q_REMOVE_MEDIA, 1, CDB_DETAIL_SRB);
  }
  return 0;
}
