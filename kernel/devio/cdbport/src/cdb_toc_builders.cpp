// READ TOC/PMA/ATIP in its full-TOC and ATIP formats, read only as far as the drive answered.
#include "cdb_bytes.h"

using namespace cdb_bytes;

USHORT CdbReadTocAtip(CdbCommandState* State, CdbAtipInfo* Out) {
  UCHAR cdb[10] = {0x43, 0, 4};
  UCHAR d[28] = {};
  Be16(cdb + 7, sizeof(d));
  RtlZeroMemory(Out, sizeof(*Out));
  USHORT result = AcceptShort(State, CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN));
  if (result != 0) return result;
  // A disc without ATIP answers with the header alone; half a descriptor is no better.
  if (AnsweredLength(d, State->Transferred) < 15) return QResult(Q_INVALID_MEDIA, 0, CDB_DETAIL_SENSE);
  Out->DiscFlags = d[6];
  Out->LeadInStart = MsfToBlock(d[8], d[9], d[10]);
  Out->LeadOutStart = MsfToBlock(d[12], d[13], d[14]);
  return 0;
}
