// READ TOC/PMA/ATIP in its track, full-TOC and ATIP formats, read only as far as the drive
// answered.
#include "cdb/cdb_bytes.h"

using namespace cdb_bytes;

namespace {

// Runs READ TOC of the format for the track or session into D (Size bytes, its allocation).
QRESULT ReadToc(CdbCommandState* State, UCHAR Format, UCHAR Track, UCHAR* D, ULONG Size) {
  UCHAR cdb[10] = {scsiop::kReadTocPmaAtip, 0, Format, 0, 0, 0, Track};
  Be16(cdb + 7, Size);
  RtlZeroMemory(D, Size);
  return AcceptShort(State, CdbExecuteCdb(State, cdb, 10, D, Size, CDB_DATA_IN));
}

}  // namespace

QRESULT CdbReadTocTrack(CdbCommandState* State, UCHAR Track, CdbTocTrack* Out) {
  UCHAR d[12];
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = ReadToc(State, 0, Track, d, sizeof(d));
  if (result != 0) return result;
  if (State->Transferred < 12) return QResult(Q_INVALID_MEDIA, 0, CDB_DETAIL_SENSE);
  Out->Tracks = static_cast<UCHAR>(d[3] - d[2] + 1);
  Out->Control = d[5] & 0x0F;
  Out->Start = Get32(d + 8);
  // The lead-out of a disc whose last track holds audio lies two blocks further.
  if (Track == 0xAA && !(Out->Control & 4) && Out->Start >= 2) Out->Start -= 2;
  return 0;
}

QRESULT CdbReadTocAtip(CdbCommandState* State, CdbAtipInfo* Out) {
  UCHAR d[28];
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = ReadToc(State, 4, 0, d, sizeof(d));
  if (result != 0) return result;
  // A disc without ATIP answers with the header alone; half a descriptor is no better.
  if (AnsweredLength(d, State->Transferred) < 15) return QResult(Q_INVALID_MEDIA, 0, CDB_DETAIL_SENSE);
  Out->DiscFlags = d[6];
  Out->LeadInStart = MsfToBlock(d[8], d[9], d[10]);
  Out->LeadOutStart = MsfToBlock(d[12], d[13], d[14]);
  return 0;
}

QRESULT CdbReadTocSession(CdbCommandState* State, UCHAR Session, CdbTocSession* Out) {
  UCHAR d[88];
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = ReadToc(State, 2, Session, d, sizeof(d));
  if (result != 0) return result;
  constexpr ULONG kHeader = 4, kDescriptor = 11;
  const ULONG got = AnsweredLength(d, State->Transferred);
  if (got < kHeader + kDescriptor) return QResult(Q_INVALID_MEDIA, 0, CDB_DETAIL_SENSE);
  Out->FirstSession = d[2];
  Out->LastSession = d[3];
  Out->Session = d[kHeader];
  // Only descriptors of the first session with mode-1 Q data (ADR 1) describe tracks; the drive
  // need not send point A0 before the track points, so the start is looked up afterwards.
  auto track = [&](const UCHAR* e) { return e[0] == Out->Session && (e[1] >> 4) == 1; };
  for (ULONG at = kHeader; at + kDescriptor <= got; at += kDescriptor) {
    const UCHAR* e = d + at;
    if (!track(e)) continue;
    if (e[3] == 0xA0) Out->FirstTrack = e[8];
    if (e[3] == 0xA1) Out->LastTrack = e[8];
    if (e[3] == 0xA2) Out->LeadOut = MsfToBlock(e[8], e[9], e[10]);
  }
  for (ULONG at = kHeader; Out->FirstTrack != 0 && at + kDescriptor <= got; at += kDescriptor) {
    const UCHAR* e = d + at;
    if (track(e) && e[3] == Out->FirstTrack) Out->Start = MsfToBlock(e[8], e[9], e[10]);
  }
  return 0;
}
