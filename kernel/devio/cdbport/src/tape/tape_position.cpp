// Moving a tape and reading where it is: the position modes of a request, the density refresh
// that picks logical or physical addressing, QREADPOS and QREMAININGCAP. The position method
// moves down (logical LOCATE, physical LOCATE, vendor seek, none) as a drive refuses commands.
#include "tape/tape_engine.h"

namespace {

constexpr UCHAR kSpaceBlocks = 0, kSpaceFilemarks = 1, kSpaceToEnd = 3;
constexpr LONG kMaxSpaceCount = 0x7FFFFF;
constexpr ULONG kNoPositionValue = 0xFFFFFFFFu;
constexpr ULONG kTandbergEndLocate = 0xFFFFFF;
constexpr USHORT kLogicalPosition = POS_LBA, kPhysicalPosition = POS_PBA;

// Compression page byte 14 bit 7: compression on.
constexpr ULONG kCompressionAt = 14;
constexpr UCHAR kCompressionEnabled = 0x80;

// Capacity log page (0x31): remaining (parameter 1) and total (parameter 3) in kilobytes.
constexpr ULONG kRemainingAt = 8, kCapacityAt = 24;
// REQUEST SENSE bytes 23-24: the remaining capacity in kilobytes x 4.
constexpr ULONG kSenseRemainingAt = 23;
constexpr ULONG kRemainingUnit = 4;
constexpr ULONG k8900RemainingScale = 16;
constexpr ULONG kScaledNumerator = 122, kScaledDenominator = 100;

bool Translated(CdbClient* Client) {
  return CdbTapeFormatOf(Cmd(Client).TapeDensity, Tape(Client).Exabyte8mm).DataPerGroup != 0;
}

// The builder's flag is the inverse of the CDB's block-type bit.
QRESULT ReadPositionAs(CdbCommandState* S, bool Physical, ULONG* Position) {
  return CdbReadPosition(S, Physical ? FALSE : TRUE, Position);
}

QRESULT Finish(QRESULT R) { return Is(R, Q_NEAR_END_OF_MEDIA) ? QRESULT(Q_SUCCESS) : R; }

QRESULT SeekAbsolute(CdbClient* Client, ULONG Address) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  if (GridDrive(Client) && t.Position == Address) return Q_SUCCESS;
  const ULONG was = t.Position;
  t.HalfBlock = 0;
  t.Position = Address;
  QRESULT r = CdbTapeDensityRefresh(Client);
  if (!Succeeded(r)) return r;
  if (t.PositionMethod == TAPE_POSITION_NONE && was != Address) {
    // The drive cannot be positioned: a transfer from here would use the wrong blocks.
    t.Position = was;
    return QR_TAPE_NO_POSITION;
  }
  r = Q_SUCCESS;
  if (t.PositionMethod == TAPE_POSITION_LOGICAL) {
    const bool immediate = GridDrive(Client) || CdbVendorIs(Client, "OnStream");
    r = CdbLocate(&s, immediate ? CDB_LOCATE_IMMEDIATE : 0, Address, 0);
    if (Succeeded(r) && immediate) r = CdbWaitReady(&s, 0, 0);
    if (!Is(r, Q_INVALID_COMMAND)) return Finish(r);
    t.PositionMethod = TAPE_POSITION_PHYSICAL;
  }
  ULONG physical = Address;
  if (t.Translation) physical = CdbLogicalToPhysical(Address, s.BlockSize, s.TapeDensity, t.Exabyte8mm, &t.HalfBlock);
  if (t.PositionMethod == TAPE_POSITION_PHYSICAL) {
    r = CdbLocate(&s, CDB_LOCATE_BLOCK_ADDRESS_TYPE, physical, 0);
    if (Is(r, Q_INVALID_COMMAND)) t.PositionMethod = TAPE_POSITION_VENDOR;
  }
  if (t.PositionMethod == TAPE_POSITION_VENDOR) r = CdbTapeSeekBlock(&s, physical);
  r = Finish(r);
  // The physical block holds two logical ones and the drive stands at its first half: pass
  // over it. The flag then says which half the tape is at, as a transfer keeps it.
  const UCHAR remainder = t.HalfBlock;
  t.HalfBlock = 0;
  if (Succeeded(r) && remainder) r = CdbTapeSeek(Client, POS_RLBK, remainder);
  return r;
}

QRESULT SeekRelative(CdbClient* Client, LONG Count) {
  CdbTapeState& t = Tape(Client);
  if (Count == 0) return Q_SUCCESS;
  if (t.PositionMethod != TAPE_POSITION_LOGICAL || Count == 1) {
    t.HalfBlock = UCHAR((t.HalfBlock + Count) & 1);
    return Finish(CdbSpace(&Cmd(Client), kSpaceBlocks, Count));
  }
  ULONG at;
  USHORT kind;
  QRESULT r = CdbTapeReadPosition(Client, &at, &kind);
  if (!Succeeded(r)) return r;
  const LONGLONG to = LONGLONG(at) + Count;
  if (to < 0 || to > LONGLONG(kNoPositionValue - 1)) return QR_TAPE_BAD_SEEK;
  return SeekAbsolute(Client, ULONG(to));
}

// Drives without SPACE to end of data get there by hopping over blocks and filemarks until the
// tape runs out; an abort ends the walk.
QRESULT SeekEndOfData(CdbClient* Client) {
  CdbCommandState& s = Cmd(Client);
  Tape(Client).HalfBlock = 0;
  QRESULT r = CdbSpace(&s, kSpaceToEnd, 0);
  if (!Is(r, Q_INVALID_COMMAND)) return Finish(r);
  for (;;) {
    if (CdbReadFlag(&s.AbortType) != 0) return QR_ABORTED;
    r = CdbSpace(&s, kSpaceBlocks, 1);
    if (!Succeeded(r) && !Is(r, Q_FILEMARK_ENCOUNTERED)) break;
    r = CdbSpace(&s, kSpaceFilemarks, 1);
    if (!Succeeded(r)) break;
  }
  return Is(r, Q_BLANK_BLOCK) ? QRESULT(Q_SUCCESS) : Finish(r);
}

// SPACE carries a 24-bit count: a larger one would move the tape by the wrong amount.
bool SpaceCountFits(LONG Count) { return Count >= -kMaxSpaceCount - 1 && Count <= kMaxSpaceCount; }

}  // namespace

QRESULT CdbTapeSeek(CdbClient* Client, USHORT Mode, ULONG Address) {
  CdbTapeState& t = Tape(Client);
  if ((Mode == POS_RLBK || Mode == POS_RLFM) && !SpaceCountFits(LONG(Address))) return QR_TAPE_BAD_SEEK;
  switch (Mode) {
    case POS_ABS: return SeekAbsolute(Client, Address);
    case POS_RLBK: return SeekRelative(Client, LONG(Address));
    case POS_RLFM:
      t.HalfBlock = 0;
      return Finish(CdbSpace(&Cmd(Client), kSpaceFilemarks, LONG(Address)));
    case POS_EOD: return SeekEndOfData(Client);
    case POS_BOT:
      t.HalfBlock = 0;
      t.Position = 0;
      return Finish(CdbRewind(&Cmd(Client), FALSE));
    case POS_NONE: return Q_SUCCESS;
    default: return QR_TAPE_BAD_SEEK;
  }
}

QRESULT CdbTapeDensityRefresh(CdbClient* Client) {
  if (GridDrive(Client)) return Q_SUCCESS;
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&s, t.MediumTypeFlag ? 0x0F : 0, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  s.TapeDensity = m[kModeDensityAt];
  if (t.MediumTypeFlag && (m[kCompressionAt] & kCompressionEnabled)) t.PositionMethod = TAPE_POSITION_LOGICAL;
  else if (Translated(Client)) t.PositionMethod = TAPE_POSITION_PHYSICAL;
  return Q_SUCCESS;
}

QRESULT CdbTapeReadPosition(CdbClient* Client, ULONG* Position, USHORT* Kind) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  *Position = 0;
  *Kind = kLogicalPosition;
  QRESULT r = CdbTapeDensityRefresh(Client);
  if (!Succeeded(r)) return r;
  if (t.PositionMethod == TAPE_POSITION_NONE) return QR_TAPE_NO_POSITION;
  ULONG at = 0;
  if (t.PositionMethod == TAPE_POSITION_LOGICAL) {
    r = ReadPositionAs(&s, false, &at);
    if (Succeeded(r) && at == kNoPositionValue && t.CurrentPartition == 1 && CdbVendorIs(Client, "TANDBERG")) {
      // These drives lose the position on the second partition until sent past its end.
      if (Is(CdbLocate(&s, 0, kTandbergEndLocate, 0), Q_BLANK_BLOCK)) r = ReadPositionAs(&s, false, &at);
    }
    if (!t.MediumTypeFlag && (Is(r, Q_INVALID_COMMAND) || (Succeeded(r) && at == kNoPositionValue)))
      t.PositionMethod = TAPE_POSITION_PHYSICAL;
    else if (Succeeded(r) && GridDrive(Client) && t.Grid.BlocksPerSegment != 0)
      at /= t.Grid.BlocksPerSegment;
  }
  if (t.PositionMethod == TAPE_POSITION_PHYSICAL) {
    r = ReadPositionAs(&s, true, &at);
    if (Is(r, Q_INVALID_COMMAND) && Translated(Client)) t.PositionMethod = TAPE_POSITION_VENDOR;
  }
  if (t.PositionMethod == TAPE_POSITION_VENDOR) r = CdbRequestBlockAddress(&s, &at);
  if (Is(r, Q_INVALID_COMMAND)) t.PositionMethod = TAPE_POSITION_NONE;
  if (!Succeeded(r)) return r;
  if (t.PositionMethod != TAPE_POSITION_LOGICAL) {
    if (t.Translation) at = CdbPhysicalToLogical(at, t.HalfBlock, s.BlockSize, s.TapeDensity, t.Exabyte8mm);
    *Kind = kPhysicalPosition;
  }
  *Position = at;
  return Q_SUCCESS;
}

QRESULT CdbTapeRemainingCapacity(CdbClient* Client, ULONG* Capacity, LONG* Remaining) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const DRIVER_CONFIG& cfg = Client->Config;
  *Capacity = kNoPositionValue;
  *Remaining = -1;
  ULONG capacity = 0, remaining = 0;
  QRESULT r;
  if (t.RemainingMethod == TAPE_REMAINING_LOG) {
    UCHAR page[0x100];
    ULONG got = 0;
    r = CdbLogSense(&s, 0x31, page, sizeof(page), &got);
    if (Succeeded(r) && got < kCapacityAt + 4) r = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
    if (!Succeeded(r)) return r;
    capacity = (ULONG(page[kCapacityAt]) << 14) | (ULONG(page[kCapacityAt + 1]) << 6) | (page[kCapacityAt + 2] >> 2);
    remaining = (ULONG(page[kRemainingAt]) << 14) | (ULONG(page[kRemainingAt + 1]) << 6) | (page[kRemainingAt + 2] >> 2);
  } else if (t.RemainingMethod == TAPE_REMAINING_SENSE) {
    UCHAR sense[CDB_SENSE_LENGTH] = {};
    r = CdbRequestSense(&s, sense);
    if (Succeeded(r) && s.Transferred < kSenseRemainingAt + 2) r = QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_SENSE);
    if (!Succeeded(r)) return r;
    capacity = t.CapacityReference;
    remaining = Be16At(sense + kSenseRemainingAt) / kRemainingUnit;
  } else {
    return QR_TAPE_NO_REMAINING;
  }
  if (t.Exabyte8mm == 8900) remaining *= k8900RemainingScale;
  if (CdbRemainingScaledModel(cfg.Vendor, cfg.Product)) {
    remaining = ULONG(ULONGLONG(remaining) * kScaledNumerator / kScaledDenominator);
    capacity = ULONG(ULONGLONG(capacity) * kScaledNumerator / kScaledDenominator);
  }
  if (capacity < remaining) capacity = remaining;
  *Capacity = capacity;
  // The remaining capacity counts from the end of data; elsewhere it is only an estimate.
  *Remaining = Client->Context.AppendPosition ? LONG(remaining) : -LONG(remaining);
  return Q_SUCCESS;
}

QRESULT CdbTapePosition(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  ULONG position;
  USHORT kind;
  QRESULT r = CdbTapeReadPosition(Client, &position, &kind);
  if (!Succeeded(r)) return r;
  Req->Block = position;
  Req->PositionMode = kind;
  return Q_SUCCESS;
}

QRESULT CdbTapeRemaining(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  ULONG capacity;
  LONG remaining;
  QRESULT r = CdbTapeRemainingCapacity(Client, &capacity, &remaining);
  Req->Block = capacity;
  Req->CommandValue = ULONG(remaining);
  return r;
}
