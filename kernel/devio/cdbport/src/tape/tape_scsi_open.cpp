// The open of SCSI tapes (drives without the capabilities page): buffered mode, the block size
// (from the drive, the density's default or a probe read), seek and ECC features from the
// density, the position and partition methods the drive accepts, and the remaining capacity.
#include "cdb/quirks.h"
#include "tape/tape_engine.h"

namespace {

constexpr UCHAR kBufferedModeBits = 0x70, kBufferedMode = 0x10;
constexpr ULONG kProbeBytes = 512;
constexpr ULONG kFlipSmall = 512, kFlipLarge = 1024;
constexpr ULONG kMaxProbedBlock = 0xFFFFFF;
constexpr UCHAR kChangeToScsi2 = 2;
constexpr UCHAR kVendorPartitionProbe = 2;
// Densities of DAT drives whose block size the probe leaves alone.
bool DatDensity(UCHAR D) { return D == 0x13 || D == 0x24; }
// Densities that never hold partitions on these drives, and the one without absolute seeks.
bool UnpartitionedDensity(UCHAR D) { return D >= 0x17 && D <= 0x1C; }
constexpr UCHAR kNoAbsoluteSeekDensity = 0x14;
bool TandbergReverseDensity(UCHAR D) { return D == 0x11 || D == 0x15 || D == 0x22; }
// Vendor page 0x20 of TANDBERG drives: a page length of 10 marks the drive whose bit is set.
constexpr ULONG kVendorPageLengthAt = 13, kVendorFlagsAt = 20;
constexpr UCHAR kVendorPageLength = 10;

// Capacity log page (0x31): parameters 1 to 4, 4 bytes each, from byte 4.
constexpr ULONG kCapacityParametersAt = 4, kCapacityParameterSize = 8, kMinCapacityParameters = 0x20;

bool IgnoredSeekResult(QRESULT R) { return Is(R, Q_BAD_BLOCK) || Is(R, Q_SEEK_ERROR) || Is(R, Q_INVALID_MEDIA); }

// Reads the first block in variable mode to learn its length: the residue tells it.
QRESULT ProbeBlockSize(CdbClient* Client, ULONG* BlockSize) {
  CdbCommandState& s = Cmd(Client);
  // The engine's own buffer: the client's MEDIA_INFO is far smaller than a block.
  UCHAR* scratch = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kFlipLarge, CDB_POOL_TAG));
  if (scratch == nullptr) return QResult(Q_OUT_OF_RESOURCE, 1, CDB_DETAIL_SENSE);
  RtlZeroMemory(scratch, kFlipLarge);
  QRESULT r = CdbTapeRead6(&s, scratch, USHORT(kProbeBytes), FALSE);
  if (Succeeded(r) || Is(r, Q_CTLR_ERROR) || Is(r, Q_WRONG_BLOCK_SIZE)) {
    // The residue says how far the block fell short of (or went past) the bytes asked; without
    // it, what arrived is the block.
    const LONGLONG found = s.LastSenseValid ? LONGLONG(kProbeBytes) - LONG(s.LastSenseInfo) : LONGLONG(s.Transferred);
    if (found > 0 && found <= kMaxProbedBlock) *BlockSize = ULONG(found);
  } else if (Is(r, Q_INVALID_COMMAND)) {
    s.BlockSize = *BlockSize;
    if (*BlockSize != 0 && *BlockSize <= kFlipLarge && Is(CdbTapeRead6(&s, scratch, 1, TRUE), Q_WRONG_BLOCK_SIZE))
      *BlockSize = *BlockSize == kFlipSmall ? kFlipLarge : kFlipSmall;
  }
  ExFreePoolWithTag(scratch, CDB_POOL_TAG);
  r = CdbRewind(&s, FALSE);
  if (!Succeeded(r) && !Is(r, Q_BAD_BLOCK) && !Is(r, Q_SEEK_ERROR)) return r;
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  r = CdbModeSense6(&s, 0, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  s.TapeDensity = m[kModeDensityAt];
  r = CdbTapeSetBlockSize(Client, *BlockSize, m);
  if (!Succeeded(r)) return r;
  Tape(Client).ReprobeBlockSize = FALSE;
  return Q_SUCCESS;
}

QRESULT ProbePositionMethod(CdbClient* Client) {
  CdbTapeState& t = Tape(Client);
  if (t.Exabyte8mm == 8200) {
    t.PositionMethod = TAPE_POSITION_NONE;
    return Q_SUCCESS;
  }
  t.PositionMethod = TAPE_POSITION_LOGICAL;
  ULONG position;
  USHORT kind;
  QRESULT r = CdbTapeReadPosition(Client, &position, &kind);
  if (Succeeded(r) || Is(r, Q_INVALID_COMMAND) || IgnoredSeekResult(r)) return Q_SUCCESS;
  return r;
}

QRESULT ProbePartitions(CdbClient* Client, MEDIA_INFO* Info) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const DRIVER_CONFIG& cfg = Client->Config;
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  if (Succeeded(CdbModeSense6(&s, 0x11, m, sizeof(m), &got))) {
    if (t.Exabyte8mm != 8205 && !UnpartitionedDensity(s.TapeDensity)) t.PartitionMethod = TAPE_PARTITION_PAGE;
  } else if (!CdbViperModel(cfg.Vendor, cfg.Product) && Succeeded(CdbVendor0D(&s, kVendorPartitionProbe))) {
    t.PartitionMethod = TAPE_PARTITION_VENDOR;
  }
  if (t.PartitionMethod == TAPE_PARTITION_NONE) return Q_SUCCESS;
  Info->FeatureBits |= MF_QFA;
  t.CurrentPartition = 1;  // makes the selection below happen
  QRESULT r = CdbTapeSelect(Client, 0);
  if (Succeeded(r) || IgnoredSeekResult(r) || Is(r, Q_INVALID_COMMAND)) return Q_SUCCESS;
  return r;
}

VOID SetTandbergFlag(CdbClient* Client) {
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  if (!Succeeded(CdbModeSense6(&Cmd(Client), 0x20, m, sizeof(m), &got))) return;
  if (m[kVendorPageLengthAt] != kVendorPageLength) return;
  m[kVendorFlagsAt] |= 1;
  CdbModeSelect6(&Cmd(Client), m, sizeof(m), TRUE);
}

// The capacity log page is used only when it holds parameters 1 to 4 in order, 4 bytes each.
QRESULT CheckCapacityPage(CdbClient* Client) {
  CdbTapeState& t = Tape(Client);
  UCHAR page[0x100];
  ULONG got = 0;
  QRESULT r = CdbLogSense(&Cmd(Client), 0x31, page, sizeof(page), &got);
  if (Is(r, Q_INVALID_COMMAND)) {
    t.RemainingMethod = TAPE_REMAINING_NONE;
    return Q_SUCCESS;
  }
  if (!Succeeded(r)) return r;
  bool usable = got >= kCapacityParametersAt + kMinCapacityParameters && Be16At(page + 2) >= kMinCapacityParameters;
  for (USHORT n = 1; usable && n <= 4; ++n) {
    const UCHAR* p = page + kCapacityParametersAt + (n - 1) * kCapacityParameterSize;
    usable = Be16At(p) == n && p[3] == 4;
  }
  if (!usable) t.RemainingMethod = TAPE_REMAINING_NONE;
  return Q_SUCCESS;
}

}  // namespace

QRESULT CdbScsiTapeOpen(CdbClient* Client, MEDIA_INFO* Info) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const DRIVER_CONFIG& cfg = Client->Config;
  if ((s.AnsiVersion & 7) == 1 && !(cfg.Flags & DCF_SAFE)) {
    CdbChangeDefinition(&s, kChangeToScsi2);
    CdbInquiryData inquiry;
    if (Succeeded(CdbInquiry(&s, &inquiry))) s.AnsiVersion = inquiry.RemovableVersion & 7;
  }
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&s, 0, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  if ((m[kModeDeviceSpecificAt] & kBufferedModeBits) == 0) {
    m[kModeDeviceSpecificAt] |= kBufferedMode;
    CdbModeSelect6(&s, m, sizeof(m), FALSE);  // unbuffered drives still work, only slower
  }
  s.TapeDensity = m[kModeDensityAt];
  s.BlockSize = ModeBlockLength(m);
  const CdbTapeFormatRecord& format = CdbTapeFormatOf(s.TapeDensity, t.Exabyte8mm);
  if (s.BlockSize == 0 || (t.MediaChanged && format.BlockSize != 0 && format.BlockSize != s.BlockSize)) {
    r = CdbTapeSetBlockSize(Client, format.BlockSize ? format.BlockSize : kTapeDefaultBlockSize, m);
    if (!Succeeded(r)) return r;
  }
  const bool archive = CdbVendorIs(Client, "ARCHIVE");
  if (t.ReprobeBlockSize || (archive && !DatDensity(s.TapeDensity)) || (s.TapeDensity == 0 && !t.Exabyte8mm)) {
    ULONG size = s.BlockSize;
    r = ProbeBlockSize(Client, &size);
    if (!Succeeded(r)) return r;
  }

  const CdbTapeFormatRecord& now = CdbTapeFormatOf(s.TapeDensity, t.Exabyte8mm);
  bool reverse = now.ReverseSeeks && !t.Exabyte8mm && CdbExabyte25Model(cfg.Vendor, cfg.Product) != 2501;
  if (CdbVendorIs(Client, "TANDBERG") && TandbergReverseDensity(s.TapeDensity)) reverse = true;
  if (reverse) Info->FeatureBits |= MF_REVERSE_SEEKS;

  r = ProbePositionMethod(Client);
  if (!Succeeded(r)) return r;
  if (t.PositionMethod != TAPE_POSITION_NONE && s.TapeDensity != kNoAbsoluteSeekDensity) Info->FeatureBits |= MF_ABS_SEEKS;
  if (now.DataPerGroup == 0 || now.EccPerGroup != 0) Info->FeatureBits |= MF_HW_ECC;

  r = ProbePartitions(Client, Info);
  if (!Succeeded(r)) return r;
  if (CdbVendorIs(Client, "TANDBERG")) SetTandbergFlag(Client);
  if (t.RemainingMethod == TAPE_REMAINING_LOG) {
    r = CheckCapacityPage(Client);
    if (!Succeeded(r)) return r;
  }
  if (t.RemainingMethod == TAPE_REMAINING_NONE &&
      (t.Exabyte8mm || CdbVendorIs(Client, "WangDAT") || CdbVendorIs(Client, "SONY"))) {
    t.RemainingMethod = TAPE_REMAINING_SENSE;
    ULONG capacity;
    LONG remaining;
    t.CapacityReference = Succeeded(CdbTapeRemainingCapacity(Client, &capacity, &remaining))
                              ? ULONG(remaining < 0 ? -remaining : remaining) : 0;
  }
  Info->StatusBits |= MI_FORMATTED | MI_WRITEABLE;
  return Q_SUCCESS;
}
