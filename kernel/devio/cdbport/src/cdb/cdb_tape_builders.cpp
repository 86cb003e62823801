// Builders of the tape commands: fixed-block transfers, filemarks, erase, locate and the vendor
// seek and block address request, and the definition change of older drives.
#include "cdb/cdb_bytes.h"

using namespace cdb_bytes;

namespace {

QRESULT BadRequest() { return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE); }

// Bytes of Count fixed blocks; false when there is no block size or the length does not fit.
bool FixedLength(const CdbCommandState* State, USHORT Count, ULONG* Length) {
  *Length = 0;
  if (Count == 0) return true;
  if (State->BlockSize == 0 || Count > 0xFFFFFFFFu / State->BlockSize) return false;
  *Length = ULONG(Count) * State->BlockSize;
  return true;
}

QRESULT SendFilemarks(CdbCommandState* State, BOOLEAN Immediate, USHORT Count) {
  UCHAR cdb[6] = {scsiop::kWriteFilemarks, UCHAR(Immediate ? 1 : 0)};
  Be16(cdb + 3, Count);
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

}  // namespace

QRESULT CdbRequestBlockAddress(CdbCommandState* State, ULONG* Address) {
  UCHAR cdb[6] = {scsiop::kRequestBlockAddress, 0, 0, 0, 3, 0};
  UCHAR d[3] = {};
  *Address = 0;
  QRESULT result = CdbExecuteCdb(State, cdb, 6, d, sizeof(d), CDB_DATA_IN);
  if (result == 0 && State->Transferred < sizeof(d)) result = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  if (result == 0) *Address = Get24(d);
  return result;
}

QRESULT CdbTapeRead6(CdbCommandState* State, PVOID Data, USHORT Count, BOOLEAN Fixed) {
  ULONG length = Count;
  if (Fixed && !FixedLength(State, Count, &length)) return BadRequest();
  UCHAR cdb[6] = {scsiop::kRead6, UCHAR(Fixed ? 1 : 0)};
  Be16(cdb + 3, Count);
  return CdbExecuteCdb(State, cdb, 6, Data, length, CDB_DATA_IN);
}

QRESULT CdbTapeWrite6(CdbCommandState* State, PVOID Data, USHORT Count) {
  ULONG length = 0;
  if (!FixedLength(State, Count, &length)) return BadRequest();
  UCHAR cdb[6] = {scsiop::kWrite6, 1};
  Be16(cdb + 3, Count);
  return CdbExecuteCdb(State, cdb, 6, Data, length, CDB_DATA_OUT);
}

QRESULT CdbTapeSeekBlock(CdbCommandState* State, ULONG Block) {
  UCHAR cdb[6] = {scsiop::kSeekBlock};
  Be24(cdb + 2, Block);
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbVendor0D(CdbCommandState* State, UCHAR Value) {
  UCHAR cdb[6] = {scsiop::kPartition, Value};
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbWriteFilemarks(CdbCommandState* State, BOOLEAN Immediate, USHORT Count) {
  if (State->TapePositionFlag && Count != 0) {
    // An empty WRITE FILEMARKS first writes out what the drive still buffers, so that a failure
    // of earlier data is not taken for a failure of the marks.
    const USHORT flushed = SendFilemarks(State, Immediate, 0);
    if (flushed != 0 && !(QCode(flushed) == Q_NEAR_END_OF_MEDIA && State->EarlyWarning)) {
      // None of the marks was written: the residue counts them all.
      State->LastSenseInfo = CdbLastSense(State) + Count;
      State->LastSenseValid = TRUE;
      return flushed;
    }
  }
  return SendFilemarks(State, Immediate, Count);
}

QRESULT CdbErase(CdbCommandState* State, BOOLEAN Immediate, BOOLEAN Long) {
  UCHAR cdb[6] = {scsiop::kErase, UCHAR((Immediate ? 2 : 0) | (Long ? 1 : 0))};
  return CdbExecuteCdb(State, cdb, 6, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbLocate(CdbCommandState* State, UCHAR Flags, ULONG Address, UCHAR Partition) {
  UCHAR cdb[10] = {scsiop::kLocate, UCHAR(Flags & 0x07)};
  if (Flags & CDB_LOCATE_CHANGE_PARTITION) {
    cdb[8] = Partition;
  } else {
    Be32(cdb + 3, Address);
  }
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbChangeDefinition(CdbCommandState* State, UCHAR Definition) {
  UCHAR cdb[10] = {scsiop::kChangeDefinition, 0, 0, UCHAR((Definition > 1 ? Definition + 1 : Definition) & 0x7F)};
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}

QRESULT CdbReadBufferedBlocks(CdbCommandState* State, ULONG* Blocks) {
  constexpr ULONG kBufferedAt = 13;
  UCHAR cdb[10] = {scsiop::kReadPosition};
  UCHAR d[20] = {};
  *Blocks = 0;
  QRESULT result = CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN);
  if (result == 0 && State->Transferred < kBufferedAt + 3) result = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  if (result == 0) *Blocks = Get24(d + kBufferedAt);
  return result;
}
