// Feature probes: GET CONFIGURATION of one feature, read only as far as the drive answered.
#include "cdb/scsi_commands.h"

namespace {

constexpr ULONG kMaxAllocation = 52;

// Sends the probe; *Got is the bytes returned. A feature the engine never asks is refused.
QRESULT Probe(CdbCommandState* State, USHORT Feature, UCHAR* D, ULONG* Got) {
  const ULONG allocation = CdbFeatureAllocation(Feature);
  *Got = 0;
  if (allocation == 0) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  UCHAR cdb[10] = {scsiop::kGetConfiguration, 2, UCHAR(Feature >> 8), UCHAR(Feature), 0, 0, 0, 0, UCHAR(allocation)};
  RtlZeroMemory(D, kMaxAllocation);
  QRESULT result = CdbExecuteCdb(State, cdb, 10, D, allocation, CDB_DATA_IN);
  if (QCode(result) == Q_CTLR_ERROR && State->Transferred != 0) result = 0;
  *Got = State->Transferred;
  return result;
}

// Data length field (bytes 0-3) counts the bytes after itself; never trust it past what came back.
ULONG DataLength(const UCHAR* D, ULONG Got) {
  if (Got < 4) return 0;
  ULONG n = (ULONG(D[0]) << 24) | (ULONG(D[1]) << 16) | (ULONG(D[2]) << 8) | D[3];
  return n;
}

USHORT CurrentProfile(const UCHAR* D) { return static_cast<USHORT>((D[6] << 8) | D[7]); }

// The descriptor (header at 8) is there when the drive sent it and names the asked feature.
bool HasDescriptor(const UCHAR* D, ULONG Got, USHORT Feature) {
  return Got >= 12 && DataLength(D, Got) > 6 && ((D[8] << 8) | D[9]) == Feature;
}

// What a rule reads of the descriptor: its current bit, bytes 12-14 and the current profile.
struct FeatureAnswer {
  bool Current;
  UCHAR B12, B13, B14;
  USHORT Profile;
  ULONG Kind;
};

// DVD-R/-RW write: kind 8 asks for a DVD-RW, other kinds (but 4 and 64) for a write-once DVD-R.
bool DvdMinusRw(const FeatureAnswer& A) {
  return A.Profile == mmc::kProfileDvdRwRestricted || A.Profile == mmc::kProfileDvdRwSequential;
}
bool DvdMinusR(const FeatureAnswer& A) {
  return A.Profile == mmc::kProfileDvdR || A.Profile == mmc::kProfileDvdRDl || A.Profile == mmc::kProfileDvdRDlJump;
}

// CdbFeatureQuery's answer of a present descriptor.
using QueryRule = ULONG (*)(const FeatureAnswer&);
ULONG QueryCurrent(const FeatureAnswer& A) { return A.Current; }
ULONG QueryCurrentWrites(const FeatureAnswer& A) { return A.Current && (A.B12 & 1); }
ULONG QueryFormattable(const FeatureAnswer& A) { return A.Current ? 1 : 2; }
// Mount Rainier: kind 2 asks whether the drive writes CD-MRW, kind 4 whether it writes DVD+MRW.
ULONG QueryMrw(const FeatureAnswer& A) {
  if (A.Kind == 2) return A.B12 & 0x01;
  if (A.Kind == 4) return (A.B12 & 0x04) != 0;
  return A.Current;
}
ULONG QueryDvdMinus(const FeatureAnswer& A) {
  if (A.Kind == 4) return A.Profile == mmc::kProfileDvdRwRestricted;
  return A.Kind == 8 ? DvdMinusRw(A) : DvdMinusR(A);
}
ULONG QueryCdRwSubtype(const FeatureAnswer& A) { return A.Current ? ((A.Kind & A.B13) ? 1 : 2) : 0; }
ULONG QueryHdDvdRead(const FeatureAnswer& A) { return A.B12 & 1; }
ULONG QueryVendorSpeeds(const FeatureAnswer& A) {
  return A.Kind == 16 ? (A.B12 >> 2) & 1 : A.Kind == 32 ? (A.B12 >> 3) & 1 : A.Current;
}

// CdbFeatureCaps's write bit: 1 set, 0 clear, -1 the pair has none.
using CapsRule = int (*)(const FeatureAnswer&);
int CapsNone(const FeatureAnswer&) { return -1; }
int CapsAlways(const FeatureAnswer&) { return 1; }
int CapsWriteBit(const FeatureAnswer& A) { return A.Kind == 2 ? A.B12 & 1 : -1; }
int CapsDvdMinus(const FeatureAnswer& A) {
  if (A.Kind == 4) return (A.B12 >> 1) & 1;
  if (A.Kind == 64) return (A.B12 >> 3) & 1;
  return A.Kind == 8 ? DvdMinusRw(A) : DvdMinusR(A);
}
int CapsCdRwSubtype(const FeatureAnswer& A) { return (A.Kind & A.B13) != 0; }
int CapsHdDvdWrite(const FeatureAnswer& A) {
  if (A.Kind == 2) return A.B12 & 1;
  return A.Kind == 4 ? !(A.B14 & 1) : -1;
}
int CapsVendorSpeeds(const FeatureAnswer& A) { return A.Kind == 16 ? (A.B12 >> 2) & 1 : -1; }

// The features the engine asks: bytes asked, and how each probe reads the answer.
const struct FeatureRow {
  USHORT Feature;
  ULONG Allocation;
  QueryRule Query;
  CapsRule Caps;
} kFeatureRows[] = {
    {mmc::kFeatureProfileList, 12, QueryCurrent, CapsAlways},
    {mmc::kFeatureRandomReadable, 20, QueryCurrent, CapsNone},
    {mmc::kFeatureDvdRead, 12, QueryCurrent, CapsNone},
    {mmc::kFeatureRandomWritable, 12, QueryCurrent, CapsNone},
    {mmc::kFeatureFormattable, 16, QueryFormattable, CapsAlways},
    {mmc::kFeatureDefectManagement, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureRestrictedOverwrite, 12, QueryCurrent, CapsNone},
    {mmc::kFeatureCdRwCavWrite, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureMrw, 16, QueryMrw, CapsWriteBit},
    {mmc::kFeatureEnhancedDefectReporting, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureDvdPlusRw, 16, QueryCurrentWrites, CapsWriteBit},
    {mmc::kFeatureDvdPlusR, 16, QueryCurrentWrites, CapsWriteBit},
    {mmc::kFeatureRigidRestrictedOverwrite, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureDvdMinusWrite, 12, QueryDvdMinus, CapsDvdMinus},
    {mmc::kFeatureDdcdRead, 12, QueryCurrent, CapsNone},
    {mmc::kFeatureDdcdRWrite, 12, QueryCurrent, CapsNone},
    {mmc::kFeatureDdcdRwWrite, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureCdRwMediaWrite, 16, QueryCdRwSubtype, CapsCdRwSubtype},
    {mmc::kFeatureBdRPseudoOverwrite, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureDvdPlusRwDualLayer, 16, QueryCurrentWrites, CapsWriteBit},
    {mmc::kFeatureDvdPlusRDualLayer, 16, QueryCurrentWrites, CapsWriteBit},
    {mmc::kFeatureBdRead, 16, QueryCurrent, CapsNone},
    {mmc::kFeatureBdWrite, 16, QueryCurrent, CapsAlways},
    {mmc::kFeatureHdDvdRead, 16, QueryHdDvdRead, CapsWriteBit},
    {mmc::kFeatureHdDvdWrite, 20, QueryCurrent, CapsHdDvdWrite},
    {mmc::kFeatureVendorSpeeds, 52, QueryVendorSpeeds, CapsVendorSpeeds},
};

const FeatureRow* FindFeature(USHORT Feature) {
  for (const FeatureRow& row : kFeatureRows)
    if (row.Feature == Feature) return &row;
  return nullptr;
}

}  // namespace

ULONG CdbFeatureAllocation(USHORT Feature) {
  const FeatureRow* row = FindFeature(Feature);
  return row ? row->Allocation : 0;
}

QRESULT CdbFeatureQuery(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Answer) {
  UCHAR d[kMaxAllocation];
  ULONG got = 0;
  *Answer = 0;
  QRESULT result = Probe(State, Feature, d, &got);
  if (result != 0) return result;
  const bool present = HasDescriptor(d, got, Feature);
  if (Feature == mmc::kFeatureVendorSpeeds && (!present || d[11] < 8 || got < 21))
    return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  if (Feature == mmc::kFeatureProfileList) {
    *Answer = got >= 8 ? CurrentProfile(d) : 0;
    return 0;
  }
  if (!present) return 0;
  const FeatureAnswer a{bool(d[10] & 1), got > 12 ? d[12] : UCHAR(0), got > 13 ? d[13] : UCHAR(0), 0,
                        CurrentProfile(d), Kind};
  *Answer = FindFeature(Feature)->Query(a);
  return 0;
}

QRESULT CdbFeatureCaps(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Mask) {
  UCHAR d[kMaxAllocation];
  ULONG got = 0;
  *Mask = 0;
  QRESULT result = Probe(State, Feature, d, &got);
  if (result != 0) return result;
  if (DataLength(d, got) == 0) {
    *Mask = 2;
    return 0;
  }
  if (got < CdbFeatureAllocation(Feature) || !HasDescriptor(d, got, Feature)) return 0;
  const FeatureAnswer a{bool(d[10] & 1), d[12], d[13], got > 14 ? d[14] : UCHAR(0), CurrentProfile(d), Kind};
  const int yes = FindFeature(Feature)->Caps(a);
  *Mask = (a.Current ? 4 : 0) | (yes == 1 ? 1 : yes == 0 ? 2 : 0);
  return 0;
}

BOOLEAN CdbDvdPlusRwCurrent(CdbCommandState* State) {
  ULONG profile = 0, plusRw = 0;
  CdbFeatureQuery(State, mmc::kFeatureProfileList, 0, &profile);
  if (profile == mmc::kProfileDvdPlusRw) return TRUE;
  CdbFeatureQuery(State, mmc::kFeatureDvdPlusRw, 0, &plusRw);
  return plusRw != 0;
}
