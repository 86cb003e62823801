// Vendor-unique commands of the recorders of the older command-set classes (1, 2 and 4). The
// header gives the layouts of their data, which the emulated recorders of those classes share.
#include "cdb/cdb_bytes.h"

using namespace cdb_bytes;

namespace {

// Sends a command without a data phase. Callers fill in the bytes that matter, and the rest of
// their CDB array is zero by initialisation.
QRESULT NoData(CdbCommandState* State, UCHAR* Cdb, UCHAR Length) {
  return CdbExecuteCdb(State, Cdb, Length, nullptr, 0, CDB_DATA_NONE);
}

// A speed field counts only when its valid bit (15) is set.
ULONG Speed(const UCHAR* P) {
  const USHORT v = Get16(P);
  // 0x8010 gives 16, while 0x0010 lacks the valid bit and gives 0.
  return (v & 0x8000) ? (v & 0x7FFFu) : 0;
}

}  // namespace

// Out is cleared first, so after a failure its fields read 0, as does a speed whose valid bit is
// clear.
QRESULT CdbVendorSpeedQuery(CdbCommandState* State, CdbVendorSpeeds* Out) {
  UCHAR cdb[12] = {scsiop::kWriteSetupOrSpeeds, 0, 1, 0, 0, 0, 0, 0, 42};
  UCHAR d[44] = {};
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = CdbExecuteCdb(State, cdb, 12, d, sizeof(d), CDB_DATA_IN);
  // The CDB asks for 42 of the 44 bytes, so a drive that keeps to it always comes back short;
  // what is read here lies within byte 25.
  if (QCode(result) == Q_CTLR_ERROR && State->Transferred >= 26) result = 0;
  if (result != 0) return result;
  // A command that succeeded but brought too few bytes is a drive error, because byte 25 would
  // otherwise be read from the zeroed buffer.
  if (State->Transferred < 26) return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  Out->First = Speed(d + 6);
  Out->Second = Speed(d + 14);
  Out->Byte25 = d[25];
  return 0;
}

QRESULT CdbVendorEF(CdbCommandState* State) {
  UCHAR cdb[10] = {scsiop::kVendorEF};
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorB3(CdbCommandState* State, ULONG First, ULONG Second) {
  UCHAR cdb[12] = {scsiop::kDefineTrack};
  // The two values take bytes 2 to 5 and 6 to 9.
  Be32(cdb + 2, First);
  Be32(cdb + 6, Second);
  return NoData(State, cdb, 12);
}

QRESULT CdbVendorC2Flag(CdbCommandState* State, BOOLEAN Flag, UCHAR Value) {
  // The flag goes out inverted: TRUE sends 0 and FALSE sends 1.
  UCHAR list[4] = {1, 0x71, UCHAR(Flag ? 0 : 1), Value};
  UCHAR cdb[10] = {scsiop::kSessionList};
  Be16(cdb + 7, sizeof(list));
  return CdbExecuteCdb(State, cdb, 10, list, sizeof(list), CDB_DATA_OUT);
}

// Builds a 23-byte list: two leading bytes, then three entries of 7 bytes for lead-in, program and
// lead-out, in that order. It shares its opcode with CdbVendorC2Flag; the list contents and length
// differ.
QRESULT CdbVendorC2Layout(CdbCommandState* State, const CdbDaoLayout* Layout) {
  UCHAR list[23] = {Layout->Session, 3};
  const struct {
    UCHAR Point;
    const CdbDaoSpan* Span;
  } entries[3] = {{0x00, &Layout->LeadIn}, {Layout->Track, &Layout->Program}, {0xAA, &Layout->LeadOut}};
  UCHAR* e = list + 2;
  for (const auto& entry : entries) {
    e[0] = entry.Point;
    // Each entry is the point, then the start and the end as BCD MSF. An address that cannot be
    // converted refuses the request before anything is sent.
    if (!BlockToBcdMsf(entry.Span->Start, e + 1) || !BlockToBcdMsf(entry.Span->End, e + 4))
      return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
    e += 7;
  }
  UCHAR cdb[10] = {scsiop::kSessionList};
  Be16(cdb + 7, sizeof(list));
  return CdbExecuteCdb(State, cdb, 10, list, sizeof(list), CDB_DATA_OUT);
}

QRESULT CdbVendorE2(CdbCommandState* State, UCHAR Value, ULONG* Out) {
  UCHAR cdb[10] = {scsiop::kNextWritableQuery, 0, Value, 1, 0, 0, 0, 0, 6};
  UCHAR d[6] = {};
  *Out = 0;
  QRESULT result = CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN);
  // The value lies in bytes 1 to 4, so five of the six bytes asked for are enough.
  if (result == 0 && State->Transferred < 5) result = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  if (result == 0) *Out = Get32(d + 1);
  return result;
}

// Shares its opcode with the speed query and CdbVendorE3Flag; the CDB length and the bytes set
// tell them apart. Here the flag is the top bit of byte 2.
QRESULT CdbVendorE3Address(CdbCommandState* State, BOOLEAN Flag, USHORT Value, ULONG Address) {
  UCHAR cdb[10] = {scsiop::kWriteSetupOrSpeeds, 0, UCHAR(Flag ? 0x81 : 0x01)};
  Be16(cdb + 3, Value);
  Be32(cdb + 5, Address);
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorE3Flag(CdbCommandState* State, BOOLEAN Flag) {
  // The flag travels as the top bit of byte 5, in a 12-byte CDB.
  UCHAR cdb[12] = {scsiop::kWriteSetupOrSpeeds, 0, 0, 0, 0, UCHAR(Flag ? 0x80 : 0)};
  return NoData(State, cdb, 12);
}

QRESULT CdbVendorE4(CdbCommandState* State) {
  UCHAR cdb[12] = {scsiop::kWriteOutBuffer};
  return NoData(State, cdb, 12);
}

QRESULT CdbVendorTrackInfo(CdbCommandState* State, UCHAR Track, CdbVendorTrack* Out) {
  UCHAR cdb[10] = {scsiop::kVendorTrackInfo, 0, 0, 0, 0, Track, 0, 0, 20};
  UCHAR d[20] = {};
  RtlZeroMemory(Out, sizeof(*Out));
  QRESULT result = CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN);
  // The first 16 bytes carry the mode and the three block values and are required.
  if (result == 0 && State->Transferred < 16) result = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  if (result != 0) return result;
  Out->Mode = d[3];
  Out->Start = Get32(d + 4);
  Out->Length = Get32(d + 8);
  Out->NextWritable = Get32(d + 12);
  // The last four fields are filled from a full 20-byte answer; after a shorter one they stay 0,
  // which then means not reported.
  if (State->Transferred >= sizeof(d)) {
    Out->LastTrack = d[16];
    Out->Sessions = d[17];
    Out->Session = d[18];
    Out->Flags = d[19];
  }
  return 0;
}

QRESULT CdbVendorE6(CdbCommandState* State, ULONG From, ULONG To, ULONG* Out) {
  UCHAR cdb[10] = {scsiop::kLinkPosition};
  UCHAR d[4] = {};
  Be32(cdb + 2, From);
  Be32(cdb + 6, To);
  *Out = 0;
  QRESULT result = CdbExecuteCdb(State, cdb, 10, d, sizeof(d), CDB_DATA_IN);
  if (result == 0 && State->Transferred < sizeof(d)) result = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  if (result != 0) return result;
  // A value of 0 is passed on as 0 and not shifted, so callers can tell it from a position: 1000
  // becomes 1005, 0 stays 0.
  const ULONG value = Get32(d);
  *Out = value ? value + 5 : 0;
  return 0;
}

QRESULT CdbVendorE8(CdbCommandState* State) {
  UCHAR cdb[10] = {scsiop::kCloseOpenTrack};
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorE9(CdbCommandState* State, UCHAR Value) {
  // The value goes into byte 8, whereas CdbVendorE8 uses another opcode and carries no parameter.
  UCHAR cdb[10] = {scsiop::kCloseOpenTrack2, 0, 0, 0, 0, 0, 0, 0, Value};
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorEC(CdbCommandState* State, BOOLEAN Long) {
  UCHAR cdb[12] = {scsiop::kRecover};
  // Both forms send the same opcode followed by zeros; Long just selects 12 bytes instead of 10.
  return NoData(State, cdb, Long ? 12 : 10);
}

QRESULT CdbVendorF0(CdbCommandState* State, UCHAR Value) {
  UCHAR cdb[10] = {scsiop::kFixate4, 0, 0, 0, 0, Value};
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorF1(CdbCommandState* State, UCHAR Flag) {
  // This command takes its parameter in byte 8, unlike CdbVendorF0 and CdbVendorF2, which take it
  // in byte 5.
  UCHAR cdb[10] = {scsiop::kFixate2, 0, 0, 0, 0, 0, 0, 0, Flag};
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorF2(CdbCommandState* State, UCHAR Value) {
  UCHAR cdb[10] = {scsiop::kFixate1, 0, 0, 0, 0, Value};
  return NoData(State, cdb, 10);
}

QRESULT CdbVendorF6(CdbCommandState* State) {
  UCHAR cdb[10] = {scsiop::kVendorF6};
  return NoData(State, cdb, 10);
}
