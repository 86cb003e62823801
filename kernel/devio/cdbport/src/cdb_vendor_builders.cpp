// Vendor-unique commands of the recorders of the older command-set classes (1, 2 and 4). The
// header gives the layouts of their data, which the emulated recorders of those classes share.
#include "cdb_bytes.h"

using namespace cdb_bytes;

namespace {

USHORT NoData(CdbCommandState* State, UCHAR* Cdb, UCHAR Length) {
  return CdbExecuteCdb(State, Cdb, Length, nullptr, 0, CDB_DATA_NONE);
}

// A speed field counts only when its valid bit (15) is set.
ULONG Speed(const UCHAR* P) {
  const USHORT v = Get16(P);
  return (v & 0x8000) ? (v & 0x7FFFu) : 0;
}

}  // namespace

USHORT CdbVendorSpeedQuery(CdbCommandState* State, CdbVendorSpeeds* Out) {
  UCHAR cdb[12] = {0xE3, 0, 1, 0, 0, 0, 0, 0, 42};
  UCHAR d[44] = {};
  RtlZeroMemory(Out, sizeof(*Out));
  USHORT result = CdbExecuteCdb(State, cdb, 12, d, sizeof(d), CDB_DATA_IN);
  // The CDB asks for 42 of the 44 bytes, so a drive that keeps to it always comes back short;
  // what is read here lies within byte 25.
  if (QCode(result) == Q_CTLR_ERROR && State->Transferred >= 26) result = 0;
  if (result != 0) return result;
  if (State->Transferred < 26) return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  Out->First = Speed(d + 6);
  Out->Second = Speed(d + 14);
  Out->Byte25 = d[25];
  return 0;
}

USHORT CdbVendorEF(CdbCommandState* State) {
  UCHAR cdb[10] = {0xEF};
  return NoData(State, cdb, 10);
}
