// QOPENMEDIA of tapes: load the cartridge, learn the drive's log pages and whether it answers
// the capabilities page, then open it the way its kind is driven and fill MEDIA_INFO.
#include "cdb/quirks.h"
#include "tape/tape_engine.h"

namespace {

constexpr ULONG kLoadTries = 4;
// Capabilities page (0x2A) bytes of the mode data.
constexpr ULONG kCapsAccessAt = 16, kCapsFeaturesAt = 17, kCapsTransferAt = 18, kCapsBlocksAt = 24, kCapsBufferAt = 28;
constexpr UCHAR kCapsReadOnly = 0x01, kCapsGrid = 0x02, kCapsReverse = 0x20;  // byte 16
constexpr UCHAR kCapsFormattable = 0x08, kCapsPartitions = 0x20;              // byte 17
constexpr UCHAR kCapsNoTransferLimit = 0x10, kCapsEcc = 0x40, kCapsCompress = 0x80;  // byte 18
constexpr UCHAR kWriteProtectBit = 0x80;
constexpr UCHAR kSpeedBits = 0x0F;
constexpr ULONG kBufferUnit = 512;
// Status of a tape without a grid: formattable, extended valid, filemarks, early warning,
// overwrite erase, hidden defect and ECC handling, end of data.
constexpr USHORT kTapeStatus = 0x7B90;

// Log page 0 lists the pages from byte 4, as many as its length field says.
constexpr ULONG kLogListAt = 4;

bool KeptByOpen(QRESULT R) {
  const UCHAR c = QCode(R);
  return c == Q_SUCCESS || c == Q_NEW_MEDIA || c == Q_BAD_BLOCK || c == Q_SEEK_ERROR || c == Q_INVALID_MEDIA;
}

QRESULT Load(CdbClient* Client) {
  CdbCommandState& s = Cmd(Client);
  BOOLEAN immediate = FALSE;
  QRESULT r = Q_SUCCESS;
  for (ULONG tries = 0; tries < kLoadTries; ++tries) {
    r = CdbLoadUnload(&s, immediate, FALSE, TRUE);
    if (Is(r, Q_INVALID_COMMAND)) {
      immediate = TRUE;
      continue;
    }
    // NOT_READY too: a cartridge just inserted answers with a unit attention whose settling
    // outlasts the command's not-ready window, and is ready by the next try.
    if (Is(r, Q_NO_MEDIA) || Is(r, Q_DRIVE_ERROR) || Is(r, Q_NOT_READY)) continue;
    break;
  }
  return r;
}

QRESULT CheckAfterLoad(CdbClient* Client, QRESULT Loaded) {
  CdbTapeState& t = Tape(Client);
  const UCHAR c = QCode(Loaded);
  if (!(c == Q_SUCCESS || c == Q_BAD_BLOCK || c == Q_SEEK_ERROR || c == Q_REMOVE_MEDIA || c == Q_INVALID_MEDIA)) return Loaded;
  if (c == Q_INVALID_MEDIA) t.Readable = FALSE;
  IOREQ check = {};
  check.Command = QCHECKMEDIA;
  QRESULT r = CdbCheckMedia(Client, &check, nullptr, 0);
  if (Is(r, Q_INVALID_MEDIA)) t.Readable = FALSE;
  if (Is(r, Q_NEW_MEDIA)) t.MediaChanged = TRUE;
  return r;
}

QRESULT ReadLogPages(CdbClient* Client) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  if (s.Quirks & CDB_QUIRK_TAPE_LOG31_UNPROBED) {
    t.RemainingMethod = TAPE_REMAINING_LOG;
    return Q_SUCCESS;
  }
  UCHAR page[0x100];
  ULONG got = 0;
  QRESULT r = CdbLogSense(&s, 0, page, sizeof(page), &got);
  if (Is(r, Q_NO_MEDIA)) r = CdbLogSense(&s, 0, page, sizeof(page), &got);
  if (Is(r, Q_INVALID_COMMAND)) return Q_SUCCESS;
  if (!Succeeded(r)) return r;
  ULONG end = kLogListAt + Be16At(page + 2);
  if (end > got) end = got;
  for (ULONG i = kLogListAt; i < end; ++i) {
    if (page[i] == 0x2E) t.LogPages |= TAPE_LOG_ALERTS;
    if (page[i] == 0x31) t.RemainingMethod = TAPE_REMAINING_LOG;
    if (page[i] == 0x34 && (s.Quirks & CDB_QUIRK_TAPE_LOG34)) t.LogPages |= TAPE_LOG_PAGE34;
  }
  return Q_SUCCESS;
}

QRESULT SetSpeed(CdbClient* Client) {
  const DRIVER_CONFIG& cfg = Client->Config;
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&Cmd(Client), 0, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  m[kModeDeviceSpecificAt] = UCHAR((m[kModeDeviceSpecificAt] & ~kSpeedBits) | CdbTapeSpeedCode(cfg.Vendor, cfg.Product, cfg.MaxRate));
  return CdbModeSelect6(&Cmd(Client), m, sizeof(m), FALSE);
}

// A drive that answers the capabilities page says what it can do there.
QRESULT OpenByCapabilities(CdbClient* Client, USHORT Options, UCHAR* Caps, MEDIA_INFO* Info) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  Info->StatusBits |= MI_FORMATTED;
  if (!(Caps[kCapsAccessAt] & kCapsReadOnly)) Info->StatusBits |= MI_WRITEABLE;
  if (Caps[kCapsFeaturesAt] & kCapsFormattable) Info->StatusBits |= MI_FORMATTABLE;
  if (Caps[kCapsTransferAt] & kCapsEcc) Info->FeatureBits |= MF_HW_ECC;
  const bool qfa = Caps[kCapsFeaturesAt] & kCapsPartitions;
  if (qfa) Info->FeatureBits |= MF_QFA;
  Info->FeatureBits |= MF_ABS_SEEKS;
  if (Caps[kCapsAccessAt] & kCapsReverse) Info->FeatureBits |= MF_REVERSE_SEEKS;
  s.TapePositionFlag = !(Caps[kCapsTransferAt] & kCapsNoTransferLimit);
  if (s.TapePositionFlag) {
    // A limit of 0 would stall every transfer: it counts as none.
    const USHORT limit = Be16At(Caps + kCapsBlocksAt);
    if (limit != 0) t.MaxBlocksPerTransfer = limit;
  }
  t.PositionMethod = TAPE_POSITION_LOGICAL;
  t.PartitionMethod = qfa ? TAPE_PARTITION_PAGE : TAPE_PARTITION_NONE;
  s.BlockSize = ModeBlockLength(Caps);
  if (s.BlockSize == 0) {
    QRESULT r = CdbTapeSetBlockSize(Client, kTapeDefaultBlockSize, Caps);
    if (!Succeeded(r)) return r;
  }
  if (Caps[kCapsAccessAt] & kCapsGrid) {
    t.RemainingMethod = TAPE_REMAINING_NONE;
    s.TapeGeometryMode = TRUE;
    QRESULT r = CdbTapeGeometry(Client, Options, Info);
    if (!Succeeded(r)) return r;
    // Blocks below 512 bytes are taken as 512 so the buffer size stays defined.
    const ULONG perUnit = s.BlockSize >= kBufferUnit ? s.BlockSize / kBufferUnit : 1;
    t.BufferBlocks = Be16At(Caps + kCapsBufferAt) / perUnit;
  }
  if (Caps[kCapsTransferAt] & kCapsCompress) return CdbTapeCompression(Client, Options, Info);
  return Q_SUCCESS;
}

VOID FillRecord(CdbClient* Client, const UCHAR* Mode, MEDIA_INFO* Info) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  if (!GridDrive(Client)) {
    Info->BlocksPerPacket = 0;
    Info->StatusBits |= kTapeStatus;
    Info->FeatureBits |= MF_REL_SEEKS;
    Info->CapacityMB = CdbDensityCapacity(Mode[kModeDensityAt], t.Exabyte8mm);
  } else {
    t.CapacityReference = Info->CapacityMB;
    CdbTapeGridFromInfo(&t.Grid, *Info);
    Info->StatusBits |= MI_REWRITES;
    Info->StatusBits = USHORT((Info->StatusBits & ~MI_HIDDEN_ECC) | ((Info->FeatureBits & MF_HW_ECC) ? MI_HIDDEN_ECC : 0));
  }
  Info->BlockSize = s.BlockSize;
  if (Mode[kModeDeviceSpecificAt] & kWriteProtectBit) Info->StatusBits |= MI_WRITE_PROTECT;
  Info->StatusBits |= MI_EXTENDED_VALID;
  if (t.MediaChanged) Info->StatusBits |= MI_CHANGED;
  if (t.RemainingMethod != TAPE_REMAINING_NONE) Info->FeatureBits |= MF_REM_CAP;
  s.TapeDensity = Mode[kModeDensityAt];
  t.MediaChanged = FALSE;
  t.WrittenKB = 0;
}

// Everything the open decides afresh; the block size re-probe request outlives it.
VOID ResetTapeState(CdbClient* Client, USHORT Options) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const BOOLEAN reprobe = t.ReprobeBlockSize;
  RtlZeroMemory(&t, sizeof(t));
  t.ReprobeBlockSize = reprobe;
  t.MaxBlocksPerTransfer = 0xFFFF;
  t.Readable = TRUE;
  t.PartitionCount = 1;
  t.Translation = !(Options & DISABLE_PBA_XLAT);
  t.Exabyte8mm = CdbExabyte8mmModel(Client->Config.Vendor, Client->Config.Product);
  s.TapeGeometryMode = FALSE;
  s.TapePositionFlag = FALSE;
  Client->Context.AppendPosition = FALSE;
}

}  // namespace

QRESULT CdbTapeOpen(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  if (Data == nullptr || Length < sizeof(MEDIA_INFO)) return Q_BAD_REQUEST;
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const DRIVER_CONFIG& cfg = Client->Config;
  MEDIA_INFO info;
  RtlZeroMemory(&info, sizeof(info));
  ResetTapeState(Client, Req->Options);

  const QRESULT kept = CheckAfterLoad(Client, Load(Client));
  QRESULT r = ReadLogPages(Client);
  if (!Succeeded(r)) return r;
  if (!KeptByOpen(kept)) return kept;
  if (cfg.MaxRate != 0) {
    r = SetSpeed(Client);
    if (!Succeeded(r)) return r;
  }
  UCHAR mode[kTapeModeDataSize];
  ULONG got;
  if (!(cfg.Flags & DCF_SAFE)) {
    r = CdbModeSense6(&s, 0x2A, mode, sizeof(mode), &got);
    if (Succeeded(r)) t.CapabilitiesPage = TRUE;
    else if (!Is(r, Q_INVALID_COMMAND)) return r;
  }
  if (t.CapabilitiesPage) {
    r = OpenByCapabilities(Client, Req->Options, mode, &info);
  } else {
    r = CdbScsiTapeOpen(Client, &info);
    if (Succeeded(r)) r = CdbModeSense6(&s, 0, mode, sizeof(mode), &got);
    if (Succeeded(r)) r = CdbTapeCompression(Client, Req->Options, &info);
  }
  if (!Succeeded(r)) return r;
  FillRecord(Client, mode, &info);
  RtlCopyMemory(Data, &info, sizeof(info));
  return Is(kept, Q_NEW_MEDIA) ? QRESULT(Q_SUCCESS) : kept;
}
