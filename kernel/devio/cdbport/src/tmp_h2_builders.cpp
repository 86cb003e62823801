// TEMPORARY until the builders branch lands.
#include "cdbport/tmp_h2_builders.h"
USHORT CdbReadTocAtip(CdbCommandState* State, CdbAtipInfo* Out) {
  UCHAR cdb[10] = {0x43, 0, 4, 0, 0, 0, 0, 0, 28};
  UCHAR d[28] = {};
  RtlZeroMemory(Out, sizeof(*Out));
  USHORT r = CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN);
  // A controller error that still delivered bytes counts as a short reply, so the length check
  // below decides whether it is usable.
  if (QCode(r) == Q_CTLR_ERROR && State->Transferred) r = 0;
  if (r || State->Transferred < 12) return r;
  Out->DiscFlags = d[6];
  // 75 frames make a second and address 0 lies at 00:02:00, hence the 150: 97:30:00 gives (97 * 60
  // + 30) * 75 - 150 = 438600.
  auto msf = [](const UCHAR* p) { return (LONG)((p[0] * 60 + p[1]) * 75 + p[2]) - 150; };
  Out->LeadInStart = (ULONG)msf(d + 12);
  Out->LeadOutStart = State->Transferred >= 20 ? (ULONG)msf(d + 16) : 0;
  return 0;
}
USHORT CdbVendorSpeedQuery(CdbCommandState* State, CdbVendorSpeeds* Out) {
  UCHAR cdb[12] = {0xE3, 0, 1, 0, 0, 0, 0, 0, 42};
  UCHAR d[44] = {};
  RtlZeroMemory(Out, sizeof(*Out));
  USHORT r = CdbExecuteCdb(State, cdb, 12, d, sizeof(d), CDB_DATA_IN);
  if (r) return r;
  ULONG a = (d[6] << 8) | d[7], b = (d[14] << 8) | d[15];
  // The top bit says whether the value counts: 0x8004 yields 4, while 0x0004 yields 0.
  Out->First = (a & 0x8000) ? (a & 0x7FFF) : 0;
  Out->Second = (b & 0x8000) ? (b & 0x7FFF) : 0;
  Out->Byte25 = d[25];
  return 0;
}
USHORT CdbVendorEF(CdbCommandState* State) {
  UCHAR cdb[10] = {0xEF};
  return CdbExecuteCdb(State, cdb, 10, nullptr, 0, CDB_DATA_NONE);
}
