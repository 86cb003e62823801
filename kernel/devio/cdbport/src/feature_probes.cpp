// Feature probes: GET CONFIGURATION of one feature, read only as far as the drive answered.
#include "cdbport/scsi_commands.h"

namespace {

// Asks the drive about one feature at a time and boils the answer down to a small number. Probe
// sends the command into a buffer of this size, HasDescriptor checks that the answer really holds
// the feature, and CdbFeatureQuery or CdbFeatureCaps then reads its bits. No allocation in
// CdbFeatureAllocation may exceed this size, or the drive's data would overrun the callers'
// buffers.
constexpr ULONG kMaxAllocation = 52;

// Sends the probe; *Got is the bytes returned. A feature the engine never asks is refused.
USHORT Probe(CdbCommandState* State, USHORT Feature, UCHAR* D, ULONG* Got) {
  const ULONG allocation = CdbFeatureAllocation(Feature);
  *Got = 0;
  if (allocation == 0) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  // Type 2 in byte 1 asks for the one named feature only. The allocation fits in the low length
  // byte: feature 0x2A gives 46 02 00 2A 00 00 00 00 10 00.
  UCHAR cdb[10] = {0x46, 2, UCHAR(Feature >> 8), UCHAR(Feature), 0, 0, 0, 0, UCHAR(allocation)};
  // Clears the whole buffer, not just the allocation, because CdbFeatureCaps reads bytes 12 and 13
  // even after a 12-byte answer.
  RtlZeroMemory(D, kMaxAllocation);
  USHORT result = CdbExecuteCdb(State, cdb, 10, D, allocation, CDB_DATA_IN);
  // An error that still delivered data counts as success; the callers judge by *Got what they may
  // read.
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
  // A bare header has length 4. With 4 bytes of feature data the length is 12 and the whole answer
  // 16 bytes.
  return Got >= 12 && DataLength(D, Got) > 6 && ((D[8] << 8) | D[9]) == Feature;
}

}  // namespace

ULONG CdbFeatureAllocation(USHORT Feature) {
  switch (Feature) {
    // 12 bytes cover the 8-byte header and the descriptor's own 4; larger values add feature data.
    case 0x00: case 0x1F: case 0x20: case 0x26: case 0x2F: case 0x30: case 0x31: return 12;
    case 0x10: case 0x51: return 20;
    case 0x23: case 0x24: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C:
    case 0x32: case 0x37: case 0x38: case 0x3A: case 0x3B: case 0x40: case 0x41: case 0x50: return 16;
    case 0xFFDE: return 52;
    default: return 0;
  }
}

USHORT CdbFeatureQuery(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Answer) {
  UCHAR d[kMaxAllocation];
  ULONG got = 0;
  *Answer = 0;
  USHORT result = Probe(State, Feature, d, &got);
  if (result != 0) return result;
  const bool present = HasDescriptor(d, got, Feature);
  if (Feature == 0xFFDE && (!present || d[11] < 8 || got < 21))
    return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
  // The profile sits in the header, so this needs 8 bytes and no descriptor.
  if (Feature == 0x00) {
    *Answer = got >= 8 ? CurrentProfile(d) : 0;
    return 0;
  }
  if (!present) return 0;
  const bool current = d[10] & 1;
  const UCHAR b12 = got > 12 ? d[12] : 0, b13 = got > 13 ? d[13] : 0;
  const USHORT profile = CurrentProfile(d);
  switch (Feature) {
    case 0x2A: case 0x2B: case 0x3A: case 0x3B: *Answer = current && (b12 & 1); break;
    // Tells three cases apart: 0 absent, 1 current, 2 present but not current.
    case 0x23: *Answer = current ? 1 : 2; break;
    case 0x28: *Answer = Kind == 2 ? (b12 & 1) : current; break;
    case 0x2F:
      if (Kind == 4) *Answer = profile == 0x13;
      else if (Kind == 8) *Answer = profile == 0x13 || profile == 0x14;
      else *Answer = profile == 0x11 || profile == 0x15 || profile == 0x16;
      break;
    // With the feature current, Kind 4 against a byte 13 of 0x06 gives 1, against 0x03 gives 2.
    case 0x37: *Answer = current ? ((Kind & b13) ? 1 : 2) : 0; break;
    case 0x50: *Answer = b12 & 1; break;
    case 0xFFDE: *Answer = Kind == 16 ? (b12 >> 2) & 1 : Kind == 32 ? (b12 >> 3) & 1 : current; break;
    default: *Answer = current; break;
  }
  return 0;
}

USHORT CdbFeatureCaps(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Mask) {
  UCHAR d[kMaxAllocation];
  ULONG got = 0;
  *Mask = 0;
  USHORT result = Probe(State, Feature, d, &got);
  if (result != 0) return result;
  if (DataLength(d, got) == 0) {
    *Mask = 2;
    return 0;
  }
  // Stricter than CdbFeatureQuery: an answer shorter than the allocation leaves the mask 0.
  if (got < CdbFeatureAllocation(Feature) || !HasDescriptor(d, got, Feature)) return 0;
  const bool current = d[10] & 1;
  const UCHAR b12 = d[12], b13 = d[13], b14 = got > 14 ? d[14] : 0;
  const USHORT profile = CurrentProfile(d);
  // In the mask, 4 means current, 1 yes and 2 no. A current 0x51 asked with Kind 4 gives 5 if bit
  // 0 of byte 14 is clear, 6 if set.
  int yes = -1;  // -1: the pair has no write bit
  switch (Feature) {
    case 0x28: case 0x2A: case 0x2B: case 0x3A: case 0x3B: case 0x50:
      if (Kind == 2) yes = b12 & 1;
      break;
    case 0x2F:
      if (Kind == 4) yes = (b12 >> 1) & 1;
      else if (Kind == 64) yes = (b12 >> 3) & 1;
      else if (Kind == 8) yes = profile == 0x13 || profile == 0x14;
      else yes = profile == 0x11 || profile == 0x15 || profile == 0x16;
      break;
    case 0x37: yes = (Kind & b13) != 0; break;
    case 0x51:
      if (Kind == 2) yes = b12 & 1;
      else if (Kind == 4) yes = !(b14 & 1);
      break;
    case 0x00: case 0x23: case 0x41: yes = 1; break;
    case 0xFFDE:
      if (Kind == 16) yes = (b12 >> 2) & 1;
      break;
    default: break;
  }
  *Mask = (current ? 4 : 0) | (yes == 1 ? 1 : yes == 0 ? 2 : 0);
  return 0;
}

BOOLEAN CdbDvdPlusRwCurrent(CdbCommandState* State) {
  constexpr USHORT kProfileDvdPlusRw = 0x1A;
  ULONG profile = 0, plusRw = 0;
  // The results can be ignored, as a failed query leaves its answer 0 and so counts as no.
  CdbFeatureQuery(State, 0x00, 0, &profile);
  if (profile == kProfileDvdPlusRw) return TRUE;
  CdbFeatureQuery(State, 0x2A, 0, &plusRw);
  return plusRw != 0;
}
