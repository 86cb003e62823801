// Six-byte mode pages (MODE SENSE(6), MODE SELECT(6)) as tapes and the recorders of the older
// command-set classes use them, and LOG SENSE.
#include "cdb/cdb_bytes.h"

using namespace cdb_bytes;

namespace {

constexpr ULONG kModeHeader = 12;  // 4-byte header and 8-byte block descriptor before the page

}  // namespace

ULONG CdbModeSense6Allocation(UCHAR PageCode, UCHAR RecorderClass) {
  switch (PageCode) {
    case 0x05: return 64;
    case 0x08: case 0x20: return 24;
    case 0x0F: case 0x10: case 0x2B: return 28;
    case 0x11: return 148;
    case 0x21: return RecorderClass == 1 ? 28 : 15;
    case 0x22: return RecorderClass == 2 ? 44 : 21;
    case 0x23: return 44;
    case 0x2A: return 32;
    case 0x36: return 20;
    case 0x3E: return 16;
    case 0xAA: return 24;
    default: return kModeHeader;
  }
}

QRESULT CdbModeSense6(CdbCommandState* State, UCHAR PageCode, UCHAR* Data, ULONG DataSize, ULONG* Length) {
  *Length = 0;
  const ULONG allocation = CdbModeSense6Allocation(PageCode, State->RecorderClass);
  if (Data == nullptr || DataSize < allocation) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  UCHAR cdb[6] = {scsiop::kModeSense6, 0, UCHAR(PageCode == 0xAA ? 0x21 : PageCode), 0, UCHAR(allocation), 0};
  RtlZeroMemory(Data, allocation);
  QRESULT result = CdbExecuteCdb(State, cdb, 6, Data, allocation, CDB_DATA_IN);
  if (PageCode == 0x11) result = AcceptShort(State, result);
  if (result != 0) return result;
  *Length = State->Transferred;
  // A drive without the page may answer with the header and block descriptor alone.
  if (allocation > kModeHeader && (State->Transferred <= kModeHeader || (Data[kModeHeader] & 0x3F) == 0))
    return QResult(Q_INVALID_COMMAND, 1, 0x4D);
  return 0;
}

QRESULT CdbModeSelect6(CdbCommandState* State, const UCHAR* Data, ULONG DataSize, BOOLEAN WithPage) {
  if (Data == nullptr || DataSize < kModeHeader + (WithPage ? 2 : 0))
    return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  const ULONG length = WithPage ? Data[kModeHeader + 1] + 14u : kModeHeader;
  // The parameter list length is one byte, and the page must lie within the caller's data.
  if (length > DataSize || length > 0xFF) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  UCHAR list[0xFF];
  RtlCopyMemory(list, Data, length);
  list[0] = list[1] = 0;  // mode data length and medium type are reserved when selecting
  if (WithPage) list[kModeHeader] &= 0x7F;
  UCHAR cdb[6] = {scsiop::kModeSelect6, UCHAR((State->AnsiVersion & 7) >= 2 ? 0x10 : 0), 0, 0, UCHAR(length), 0};
  return CdbExecuteCdb(State, cdb, 6, list, length, CDB_DATA_OUT);
}

ULONG CdbLogSenseAllocation(UCHAR Page) {
  switch (Page) {
    case 0x00: return 68;
    case 0x2E: return 324;
    case 0x31: return 36;
    case 0x34: return 20;
    default: return 4;
  }
}

QRESULT CdbLogSense(CdbCommandState* State, UCHAR Page, UCHAR* Data, ULONG DataSize, ULONG* Length) {
  *Length = 0;
  const ULONG allocation = CdbLogSenseAllocation(Page);
  if (Data == nullptr || DataSize < allocation) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  UCHAR cdb[10] = {scsiop::kLogSense, 0, UCHAR(0x40 | (Page & 0x3F))};
  Be16(cdb + 7, allocation);
  RtlZeroMemory(Data, allocation);
  QRESULT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 10, Data, allocation, CDB_DATA_IN));
  if (result == 0) *Length = State->Transferred;
  return result;
}
