// Tape partitions: selecting one (QSELPARTITION, also used by the open, close and retension)
// and dividing a cartridge (QPARTITION, also used by the bulk erase), by the vendor command of
// older drives or by the medium partition page.
#include "cdb/quirks.h"
#include "tape/tape_engine.h"

namespace {

// Vendor command 0x0D values.
constexpr UCHAR kVendorSelectOther = 6, kVendorSelectFirst = 10, kVendorOnePartition = 2, kVendorTwoPartitions = 10;

// Device configuration page (0x10): byte 14 bit 6 changes the active partition to byte 15.
constexpr ULONG kConfigFlagsAt = 14, kActivePartitionAt = 15;
// This bit has to be set for byte 15 to count as a partition change, so SelectByPage writes the
// two together.
constexpr UCHAR kChangeActivePartition = 0x40;

// Medium partition page (0x11) bytes of the mode data.
constexpr ULONG kPageLengthAt = 13, kAdditionalAt = 15, kHowAt = 16, kSizesAt = 20;
constexpr UCHAR kSelectPartitions = 0x40, kIdpKilobytes = 0x30, kFixedPartitions = 0x80;
// Lengths count the bytes after byte 13: 6 ends before the sizes at byte 20, 8 takes in one
// two-byte size, and 10 takes in two.
constexpr UCHAR kLongPageLength = 10, kOnePartitionLength = 6, kTwoPartitionLength = 8;
constexpr USHORT kSecondPartitionSize = 0x0020;
// Densities 8 mm drives partition in when they refuse their own.
constexpr UCHAR k8mmShortPageDensity = 0x8C, k8mmLongPageDensity = 0x27, k8mmDensityPageLimit = 0x86;

VOID ClearSizes(UCHAR* M) {
  for (ULONG i = kSizesAt; i < kSizesAt + 4; ++i) M[i] = 0;
}
// Sizes go high byte first: 0x0020 is stored as 00 20.
VOID PutSize(UCHAR* M, ULONG At, USHORT Size) {
  M[At] = UCHAR(Size >> 8);
  M[At + 1] = UCHAR(Size);
}

// Changes only the two bytes that pick the partition; the rest of the page goes back as the drive
// reported it.
QRESULT SelectByPage(CdbClient* Client, UCHAR Partition) {
  CdbCommandState& s = Cmd(Client);
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&s, 0x10, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  m[kConfigFlagsAt] |= kChangeActivePartition;
  m[kActivePartitionAt] = Partition;
  return CdbModeSelect6(&s, m, sizeof(m), TRUE);
}

// A drive that refuses the select-partitions form gets the sizes spelt out, and after that
// the fixed form.
QRESULT PartitionBySizes(CdbClient* Client, UCHAR* M, UCHAR Count) {
  CdbCommandState& s = Cmd(Client);
  // Keeps the low three bits and drops the select-partitions bit the caller may have set: 0x43
  // becomes 0x33.
  M[kHowAt] = UCHAR((M[kHowAt] & 7) | kIdpKilobytes);
  if (M[kPageLengthAt] == kLongPageLength) {
    ClearSizes(M);
    // The long page has a size for each partition; the first stays zero and the second goes in at
    // byte 22.
    if (Count > 1) PutSize(M, kSizesAt + 2, kSecondPartitionSize);
  } else if (Count == 1) {
    M[kPageLengthAt] = kOnePartitionLength;
  } else {
    M[kPageLengthAt] = kTwoPartitionLength;
    PutSize(M, kSizesAt, kSecondPartitionSize);
  }
  M[kAdditionalAt] = UCHAR(Count - 1);
  QRESULT r = CdbModeSelect6(&s, M, kTapeModeDataSize, TRUE);
  if (!Is(r, Q_INVALID_COMMAND)) return r;
  ULONG got;
  // The refused edits are still in M, so the fixed form starts from a fresh copy of the page.
  r = CdbModeSense6(&s, 0x11, M, kTapeModeDataSize, &got);
  if (!Succeeded(r)) return r;
  // With byte 16 at 0x53, one partition sends 0x13 and two send 0x93.
  M[kHowAt] = Count == 1 ? UCHAR(M[kHowAt] & 0x1F) : UCHAR((M[kHowAt] & 0x9F) | kFixedPartitions);
  if (CdbVendorIs(Client, "TANDBERG")) M[kModeDensityAt] = 0;
  return CdbModeSelect6(&s, M, kTapeModeDataSize, TRUE);
}

// Tries the select-partitions form first, reads the page back to see whether it took, and falls to
// PartitionBySizes if it did not.
QRESULT PartitionByPage(CdbClient* Client, UCHAR Count, BOOLEAN Force) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&s, 0x11, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  // Byte 15 counts partitions beyond the first, so a request for 2 matches a 1 there and a
  // matching cartridge is left alone unless Force is set.
  if (m[kAdditionalAt] != Count - 1 || Force) {
    ClearSizes(m);
    m[kHowAt] = UCHAR((m[kHowAt] & 0x1F) | kSelectPartitions);
    m[kAdditionalAt] = UCHAR(Count - 1);
    r = CdbModeSelect6(&s, m, sizeof(m), TRUE);
    if ((Is(r, Q_INVALID_MEDIA) || Is(r, Q_INVALID_COMMAND)) && t.Exabyte8mm) {
      const UCHAR density = m[kModeDensityAt];
      m[kModeDensityAt] = m[kPageLengthAt] < k8mmDensityPageLimit ? k8mmShortPageDensity : k8mmLongPageDensity;
      r = CdbModeSelect6(&s, m, sizeof(m), TRUE);
      // PartitionBySizes may send this buffer next, and must not carry over a density that did not
      // help.
      if (!Succeeded(r)) m[kModeDensityAt] = density;
    }
    if (Succeeded(r)) r = CdbModeSense6(&s, 0x11, m, sizeof(m), &got);
    // Any other failure is the answer: the partitions were not made.
    if (!Succeeded(r) && !Is(r, Q_INVALID_COMMAND)) return r;
    // Success alone is not enough: a drive can accept the select and still report the old count.
    if (Is(r, Q_INVALID_COMMAND) || m[kAdditionalAt] != Count - 1) {
      r = PartitionBySizes(Client, m, Count);
      if (!Succeeded(r)) return r;
    }
  }
  // The sense method has no total of its own and reports CapacityReference, so it is measured
  // again here. A failed reading keeps the old reference and does not fail the partitioning.
  if (t.RemainingMethod == TAPE_REMAINING_SENSE) {
    ULONG capacity;
    LONG remaining;
    if (Succeeded(CdbTapeRemainingCapacity(Client, &capacity, &remaining)))
      t.CapacityReference = ULONG(remaining < 0 ? -remaining : remaining);
  }
  return Q_SUCCESS;
}

}  // namespace

QRESULT CdbTapeSelect(CdbClient* Client, UCHAR Partition) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  QRESULT r = CdbRewind(&s, FALSE);
  // The rewind comes first, so selecting the current partition still brings the tape to its start.
  if (!Succeeded(r) || Partition == t.CurrentPartition) return r;
  switch (t.PartitionMethod) {
    case TAPE_PARTITION_VENDOR:
      if (t.PartitionCount > 1) r = CdbVendor0D(&s, Partition ? kVendorSelectOther : kVendorSelectFirst);
      // A cartridge of one partition has no other to select.
      else if (Partition != 0) r = QR_TAPE_NO_PARTITION_METHOD;
      break;
    case TAPE_PARTITION_PAGE: {
      const bool locate = t.PositionMethod == TAPE_POSITION_LOGICAL &&
                          !((s.Quirks & CDB_QUIRK_TAPE_PARTITION_BY_PAGE) && !t.CapabilitiesPage);
      if (locate) {
        r = CdbLocate(&s, CDB_LOCATE_CHANGE_PARTITION, 0, Partition);
        // A partition with nothing written answers the locate with a blank block, yet it has been
        // selected.
        if (Is(r, Q_BLANK_BLOCK)) r = Q_SUCCESS;
      } else {
        r = QR_TAPE_NO_PARTITION_LOCATE;
      }
      if (Is(r, Q_INVALID_COMMAND)) r = SelectByPage(Client, Partition);
      break;
    }
    default:
      r = QR_TAPE_NO_PARTITION_METHOD;
      break;
  }
  t.CurrentPartition = Partition;
  // SeekAbsolute skips the move on grid drives when Position equals the address, so a block number
  // from the old partition must not stay here.
  t.Position = 0;
  return r;
}

QRESULT CdbTapeRepartition(CdbClient* Client, UCHAR Count, BOOLEAN Force) {
  CdbTapeState& t = Tape(Client);
  // Zero is refused before the tape moves; Count - 1 would otherwise be stored in the page as 255.
  if (Count == 0) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  QRESULT r = CdbRewind(&Cmd(Client), FALSE);
  if (!Succeeded(r)) return r;
  switch (t.PartitionMethod) {
    case TAPE_PARTITION_VENDOR:
      r = CdbVendor0D(&Cmd(Client), Count == 1 ? kVendorOnePartition : kVendorTwoPartitions);
      break;
    case TAPE_PARTITION_PAGE:
      r = PartitionByPage(Client, Count, Force);
      break;
    default:
      r = QR_TAPE_NO_PARTITIONS;
      break;
  }
  t.PartitionCount = Count;
  t.CurrentPartition = 0;
  t.Position = 0;
  return r;
}

// Block holds a partition number counted from 0, unlike QPARTITION, where it holds how many to
// make.
QRESULT CdbTapeSelectPartition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  return CdbTapeSelect(Client, UCHAR(Req->Block));
}

// Without Force, the page method leaves a cartridge that already has this many partitions as it
// is.
QRESULT CdbTapePartition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  return CdbTapeRepartition(Client, UCHAR(Req->Block), FALSE);
}
