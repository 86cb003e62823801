// Builders of the formatting, layout, changer and tape commands.
#include "cdb/cdb_bytes.h"

using namespace cdb_bytes;

namespace {

// FORMAT UNIT's format list header, byte 1: format options valid, immediate.
constexpr UCHAR kFormatFov = 0x80, kFormatImmed = 0x02;
// LOAD/UNLOAD MEDIUM, byte 4.
constexpr UCHAR kLoUnlo = 0x02, kStart = 0x01;

}  // namespace

QRESULT CdbFormatUnit(CdbCommandState* State, UCHAR Type, BOOLEAN Immediate, ULONG Blocks, ULONG Parameter) {
  static const UCHAR kCode[9] = {0x00, 0, 0x98, 0x90, 0x4C, 0x90, 0, 0xC0, 0xC8};
  if (Type > 8) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  UCHAR list[16] = {};
  // Every type honours the immediate bit: a format the drive held until done would outlast the
  // command's time-out and could not be aborted; callers that ask for it wait until ready. The
  // bit counts only with FOV, and a drive refuses it alone: a format not immediate sends neither.
  list[1] = Immediate ? UCHAR(kFormatFov | kFormatImmed) : 0;
  list[3] = Type == 6 ? 0 : 8;
  Be32(list + 4, Blocks);
  Be32(list + 8, (ULONG(kCode[Type]) << 24) | ((Type == 4 ? 16 : Parameter) & 0xFFFFFF));
  ULONG length = 12;
  if (Type == 1) {
    Be32(list + 12, Blocks);
    length = 16;
  }
  UCHAR cdb[6] = {scsiop::kFormatUnit, UCHAR(Type == 1 ? 0x17 : Type == 6 ? 0x15 : 0x11)};
  return CdbExecuteCdb(State, cdb, 6, list, length, CDB_DATA_OUT);
}

QRESULT CdbReadFormatCapacities(CdbCommandState* State, UCHAR Type, ULONG* Blocks, ULONG* Param) {
  UCHAR cdb[10] = {scsiop::kReadFormatCapacities};
  UCHAR d[252] = {};
  Be16(cdb + 7, sizeof(d));
  *Blocks = *Param = 0;
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN));
  if (result != 0) return result;
  ULONG got = State->Transferred;
  ULONG listEnd = 4 + d[3];
  if (listEnd > got) listEnd = got;  // the list length may claim more than arrived
  if (Type == 0) {
    if (listEnd >= 12) {
      *Blocks = Get32(d + 4);
      *Param = Get32(d + 8) & 0xFFFFFF;
    }
    return 0;
  }
  const UCHAR want = Type == 1 ? 0x00 : Type == 2 ? 0x90 : Type == 3 ? 0x40 : Type == 4 ? 0xC4 : 0xFF;
  for (ULONG at = 12; at + 8 <= listEnd; at += 8) {
    if ((d[at + 4] & 0xFC) == want) {
      *Blocks = Get32(d + at);
      *Param = Get32(d + at + 4) & 0xFFFFFF;
      break;
    }
  }
  return 0;
}

QRESULT CdbModeSelect10(CdbCommandState* State, const UCHAR* Page, ULONG PageSize) {
  UCHAR buf[8 + 2 + 0xFF] = {};
  // The page's own length field (byte 1) says how much of it goes out; it must lie in the
  // caller's bytes.
  if (PageSize != 0 && (Page == nullptr || PageSize < 2 || Page[1] + 2u > PageSize))
    return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  const ULONG pageBytes = PageSize ? Page[1] + 2u : 0;
  ULONG length = PageSize ? pageBytes + 8 : 8;
  if (PageSize) {
    RtlCopyMemory(buf + 8, Page, pageBytes);
    buf[8] &= 0x7F;  // parameters-savable bit is read-only
  }
  if (length & 1) ++length;
  UCHAR cdb[10] = {scsiop::kModeSelect10, 0x10};
  Be16(cdb + 7, length);
  return CdbExecuteCdb(State, cdb, 10, buf, length, CDB_DATA_OUT);
}

// Byte 4 holds LoUnlo and Start: both set load the slot's disc.
QRESULT CdbLoadUnloadMedium(CdbCommandState* State, BOOLEAN Immediate, UCHAR Slot) {
  UCHAR cdb[12] = {scsiop::kLoadUnloadMedium, UCHAR(Immediate ? 1 : 0), 0, 0, kLoUnlo | kStart, 0, 0, 0, Slot};
  return CdbExecuteCdb(State, cdb, 12, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbSendOpcInformation(CdbCommandState* State) {
  UCHAR cdb[10] = {scsiop::kSendOpcInformation, 1};
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbGetPerformance(CdbCommandState* State, USHORT* Value) {
  UCHAR cdb[12] = {scsiop::kGetPerformance, 0x14, 0, 0, 0, 0, 0, 0, 0, 1};
  UCHAR d[24] = {};
  *Value = 0;
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 12, d, sizeof(d), CDB_DATA_IN));
  if (result == 0 && State->Transferred >= 16) *Value = static_cast<USHORT>((d[14] << 8) | d[15]);
  return result;
}

QRESULT CdbReadDvdStructure(CdbCommandState* State, ULONG* Blocks, UCHAR* BookType) {
  UCHAR cdb[12] = {scsiop::kReadDiscStructure};
  UCHAR d[32] = {};
  Be16(cdb + 8, sizeof(d));
  *Blocks = 0;
  *BookType = 0;
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 12, d, sizeof(d), CDB_DATA_IN));
  if (result != 0 || State->Transferred < 16) return result;
  const ULONG start = Get32(d + 8) & 0xFFFFFF, end = Get32(d + 12) & 0xFFFFFF;
  *Blocks = end >= start ? end - start + 1 : 0;
  *BookType = d[4] >> 4;
  return 0;
}

QRESULT CdbMechanismStatus(CdbCommandState* State, UCHAR Slot, UCHAR* Slots, BOOLEAN* DiscPresent) {
  UCHAR cdb[12] = {scsiop::kMechanismStatus, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x08};
  static constexpr ULONG kLength = 1032;
  auto* d = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kLength, CDB_POOL_TAG));
  *Slots = 0;
  *DiscPresent = FALSE;
  if (d == nullptr) return QResult(Q_OUT_OF_RESOURCE, 0, CDB_DETAIL_SENSE);
  RtlZeroMemory(d, kLength);
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 12, d, kLength, CDB_DATA_IN));
  const ULONG got = State->Transferred;
  if (result == 0 && got >= 8) {
    *Slots = d[5];
    const ULONG at = 8 + ULONG(Slot) * 4;
    *DiscPresent = at < got && Slot < d[5] && (d[at] & 0x80);
  }
  ExFreePoolWithTag(d, CDB_POOL_TAG);
  return result;
}

QRESULT CdbRewind(CdbCommandState* State, BOOLEAN Immediate) {
  UCHAR cdb[6] = {scsiop::kRewind, UCHAR(Immediate ? 1 : 0)};
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbSpace(CdbCommandState* State, UCHAR Code, LONG Count) {
  UCHAR cdb[6] = {scsiop::kSpace, UCHAR(Code & 7)};
  const ULONG c = static_cast<ULONG>(Count);
  cdb[2] = UCHAR(c >> 16), cdb[3] = UCHAR(c >> 8), cdb[4] = UCHAR(c);
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbReadPosition(CdbCommandState* State, BOOLEAN BlockTypeFlag, ULONG* Position) {
  UCHAR cdb[10] = {scsiop::kReadPosition, UCHAR(BlockTypeFlag ? 0 : 1)};
  UCHAR d[20] = {};
  *Position = 0;
  QRESULT result = CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN);
  if (result != 0) return result;
  if (State->Transferred < 8) return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  *Position = (d[0] & 4) ? 0xFFFFFFFFu : Get32(d + 4);
  return 0;
}
