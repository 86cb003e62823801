// QREAD, QVERIFY and QWRITE of tapes: position by the request's mode, then move fixed blocks in
// runs no longer than the drive takes, skipping the blocks a grid drive's segment map marks,
// and account for residues, early warning and the end of the medium. QWRITEFILEMARK too.
#include "tape/tape_engine.h"

namespace {

constexpr ULONG kMapBits = 32;
constexpr ULONG kKilobyte = 1024;
constexpr UCHAR kClientWithFilemarkCount = 3;  // older clients always write one filemark

// Grid page (0x2B) byte 27: bit 6 verifies instead of reading, bit 7 marks failing blocks bad.
constexpr ULONG kGridControlAt = 27;
constexpr UCHAR kGridVerify = 0x40, kGridMarkBad = 0x80;

// Segments near the ends of some tracks that verify refuses, by cartridge capacity.
struct VerifyMargin {
  ULONG CapacityMB;
  bool ManyTracks;  // more tracks than the limit
  USHORT TrackLimit;
  UCHAR Parity;     // 1 odd, 0 even tracks
  USHORT FirstTrack, LastTrack;
  USHORT Margin;
};
const VerifyMargin kVerifyMargins[] = {
    {255, false, 40, 1, 5, 27, 2},   {255, true, 40, 1, 17, 37, 2},  {500, false, 40, 1, 5, 27, 4},
    {500, true, 40, 1, 17, 37, 4},   {5300, false, 66, 1, 23, 49, 7}, {5300, true, 66, 0, 24, 50, 7},
};

struct Transfer {
  CdbClient* Client;
  IOREQ* Req;
  UCHAR* Data;
  UCHAR Command;
  ULONG Map;        // segment map of grid drives; unused elsewhere
  ULONG Remaining;
  ULONG Failed;
};

bool Reading(const Transfer& X) { return X.Command != QWRITE; }

QRESULT SetGridControl(CdbClient* Client, UCHAR Bit, bool On) {
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&Cmd(Client), 0x2B, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  m[kGridControlAt] = UCHAR(On ? (m[kGridControlAt] | Bit) : (m[kGridControlAt] & ~Bit));
  return CdbModeSelect6(&Cmd(Client), m, sizeof(m), TRUE);
}

bool VerifyRefused(CdbClient* Client, ULONG Segment) {
  const CdbTapeState& t = Tape(Client);
  const ULONG perTrack = t.Grid.SegmentsPerTrack;
  if (perTrack == 0) return false;
  const ULONG track = Segment / perTrack, place = Segment % perTrack;
  for (const VerifyMargin& v : kVerifyMargins) {
    if (v.CapacityMB != t.CapacityReference || v.ManyTracks != (t.Grid.Tracks > v.TrackLimit)) continue;
    if ((track & 1) != v.Parity || track < v.FirstTrack || track > v.LastTrack) return false;
    return place < v.Margin || place + v.Margin >= perTrack;
  }
  return false;
}

bool Marked(const Transfer& X, ULONG Index) { return Index < kMapBits && ((X.Map >> Index) & 1); }

// The residue of a failed run: the sense information when valid, else what did not arrive.
ULONG Residue(const CdbCommandState& S, ULONG Run, QRESULT R) {
  if (Succeeded(R)) return 0;
  if (S.LastSenseValid) return S.LastSenseInfo;
  const ULONG moved = S.BlockSize ? S.Transferred / S.BlockSize : 0;
  return moved < Run ? Run - moved : 0;
}

QRESULT Adjust(const Transfer& X, QRESULT R) {
  const CdbCommandState& s = Cmd(X.Client);
  if (Is(R, Q_NEAR_END_OF_MEDIA) && (Reading(X) || s.EarlyWarning)) return Q_SUCCESS;
  if (Reading(X) && Is(R, Q_END_OF_MEDIA)) return QR_TAPE_END_OF_MEDIUM;
  if (Reading(X) && Is(R, Q_INVALID_COMMAND)) return QR_TAPE_UNREADABLE;
  return R;
}

QRESULT RunBlocks(Transfer& X) {
  CdbClient* client = X.Client;
  CdbCommandState& s = Cmd(client);
  CdbTapeState& t = Tape(client);
  const bool grid = GridDrive(client);
  const ULONG count = X.Req->Count;
  const ULONG segmentStart = grid ? X.Req->Block * t.Grid.BlocksPerSegment : X.Req->Block;
  // This model's residue at early warning counts blocks it did write.
  const bool exb2501 = CdbExabyte25Model(client->Config.Vendor, client->Config.Product) == 2501;
  QRESULT result = Q_SUCCESS;
  ULONG index = 0;
  while (X.Remaining > 0 && index < count) {
    ULONG skipped = 0;
    while (index < count && Marked(X, index)) ++index, ++skipped;
    if (index >= count) break;
    if (X.Remaining > skipped) X.Remaining -= skipped; else X.Remaining = 0;
    if (grid && X.Map != 0) {
      QRESULT r = CdbTapeSeek(client, POS_ABS, segmentStart + index);
      if (!Succeeded(r)) return r;
    }
    ULONG run = 0;
    while (index + run < count && !Marked(X, index + run) && run < t.MaxBlocksPerTransfer) ++run;
    UCHAR* at = X.Data + ULONGLONG(index) * s.BlockSize;
    QRESULT r;
    for (;;) {
      r = X.Command == QWRITE ? CdbTapeWrite6(&s, at, USHORT(run)) : CdbTapeRead6(&s, at, USHORT(run), TRUE);
      if (!Is(r, Q_NO_DMA_BUFFER) || run <= 1) break;
      // The adapter cannot take that much at once: halve it for good.
      t.MaxBlocksPerTransfer = USHORT(t.MaxBlocksPerTransfer / 2 ? t.MaxBlocksPerTransfer / 2 : 1);
      run /= 2;
    }
    ULONG residue = Residue(s, run, r);
    if (Succeeded(r) && (X.Req->Options & MARK_BLOCK_BAD)) {
      r = CdbWriteFilemarks(&s, FALSE, 0);
      residue = Residue(s, run, r);
    }
    if (Is(r, Q_NEAR_END_OF_MEDIA) && exb2501) residue = 0;
    ULONG moved = 0;
    if (residue > run) {
      // The drive counted more than this run: what it says is left of the request.
      if (grid) {
        X.Remaining = X.Remaining > run ? X.Remaining - run : 0;
      } else {
        const ULONGLONG left = ULONGLONG(X.Remaining) + residue - run;
        X.Remaining = left > count ? count : ULONG(left);
      }
    } else {
      moved = run - residue;
      if (grid && Is(r, Q_BAD_BLOCK) && moved < run) {
        if (Reading(X) && index + moved < kMapBits) X.Map |= 1u << (index + moved);
        ++X.Failed;
        ++moved;
      }
      t.Position = t.Position == kTapeNoPosition ? t.Position : t.Position + moved;
      // Blocks moved past change which half of a shared physical block the tape is at.
      t.HalfBlock = UCHAR((t.HalfBlock + moved) & 1);
      const bool keepCount = !Reading(X) && !Succeeded(r) && grid && t.Grid.BlocksPerSegment == 1;
      if (!keepCount) X.Remaining = X.Remaining > moved ? X.Remaining - moved : 0;
    }
    index += moved;
    r = Adjust(X, r);
    if (Succeeded(result)) result = r;
    const bool goOn = grid && Is(r, Q_BAD_BLOCK) && (Reading(X) || (X.Req->Options & MARK_BLOCK_BAD));
    if (!Succeeded(r) && !goOn) break;
    if (moved == 0 && Succeeded(r)) break;  // a drive that moves nothing must not hold the worker
  }
  return result;
}

// A segment read with more bad blocks than the client can correct: each block this read
// marked is read once more on its own, until the client can correct the rest. The result stays
// BAD_BLOCK; the map tells the client which blocks are still bad.
QRESULT RecoverBlocks(Transfer& X, ULONG MarkedBefore, QRESULT Result) {
  CdbClient* client = X.Client;
  CdbCommandState& s = Cmd(client);
  const CdbTapeGrid& g = Tape(client).Grid;
  X.Req->Options |= PERFORM_RETRYS;
  const ULONG first = X.Req->Block * g.BlocksPerSegment;
  for (ULONG block = 0; block < X.Req->Count && block < kMapBits; ++block) {
    if (X.Failed <= X.Req->Number || !Is(Result, Q_BAD_BLOCK)) break;
    const ULONG bit = 1u << block;
    if (!(X.Map & bit) || (MarkedBefore & bit)) continue;
    QRESULT r = CdbLocate(&s, CDB_LOCATE_BLOCK_ADDRESS_TYPE | CDB_LOCATE_IMMEDIATE, first + block, 0);
    if (Succeeded(r)) r = CdbWaitReady(&s, 0, 0);
    if (Succeeded(r)) r = CdbTapeRead6(&s, X.Data + ULONGLONG(block) * s.BlockSize, 1, TRUE);
    if (Succeeded(r)) {
      X.Map &= ~bit;
      --X.Failed;
    } else if (!Is(r, Q_BAD_BLOCK)) {
      Result = r;
    }
  }
  Tape(client).Position = kTapeNoPosition;  // the tape is wherever the last retry left it
  return Result;
}

QRESULT TransferBlocks(Transfer& X) {
  CdbClient* client = X.Client;
  if (Reading(X) && !Tape(client).Readable) return QR_TAPE_UNREADABLE;
  const ULONG address = GridDrive(client) ? X.Req->Block * Tape(client).Grid.BlocksPerSegment : X.Req->Block;
  QRESULT r = CdbTapeSeek(client, X.Req->PositionMode, address);
  if (!Succeeded(r)) return r;
  const ULONG markedBefore = X.Map;
  r = RunBlocks(X);
  const bool recoverable = X.Command == QREAD && GridDrive(client) && Tape(client).Grid.BlocksPerSegment > 1;
  if (recoverable && X.Failed > X.Req->Number) r = RecoverBlocks(X, markedBefore, r);
  return r;
}

QRESULT ReadOrWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const bool grid = GridDrive(Client);
  // The buffer must hold every block asked for; a block size of 0 holds none.
  if (Req->Count != 0 && (s.BlockSize == 0 || Data == nullptr || ULONGLONG(Req->Count) * s.BlockSize > Length))
    return QR_TAPE_NO_DATA_BUFFER;
  const UCHAR kind = Req->Command == QREAD ? TAPE_LAST_READ : Req->Command == QWRITE ? TAPE_LAST_WRITE : TAPE_LAST_VERIFY;
  // Only grid drives have the page that switches between reading and verifying.
  if (grid && (t.LastTransfer == TAPE_LAST_VERIFY) != (kind == TAPE_LAST_VERIFY)) {
    QRESULT r = SetGridControl(Client, kGridVerify, kind == TAPE_LAST_VERIFY);
    if (!Succeeded(r)) return r;
  }
  t.LastTransfer = kind;
  Transfer x = {Client, Req, static_cast<UCHAR*>(Data), Req->Command, grid ? Req->CommandValue : 0, Req->Count, 0};
  if (grid && kind == TAPE_LAST_VERIFY && VerifyRefused(Client, Req->Block)) {
    Req->Remaining = 0;
    Req->CommandValue = 0xFFFFFFFFu;
    return QR_TAPE_VERIFY_REFUSED;
  }
  const bool markBad = grid && (Req->Options & MARK_BLOCK_BAD);
  QRESULT r = markBad ? SetGridControl(Client, kGridMarkBad, true) : QRESULT(Q_SUCCESS);
  if (Succeeded(r)) {
    r = TransferBlocks(x);
    if (markBad) {
      QRESULT cleared = SetGridControl(Client, kGridMarkBad, false);
      if (Succeeded(r)) r = cleared;
    }
  }
  Req->Remaining = USHORT(x.Remaining);
  if (grid) Req->CommandValue = x.Map;
  if (Succeeded(r) && Req->Command == QWRITE && !grid && Client->WriteSpaceBytes != 0) {
    t.WrittenKB += ULONG(ULONGLONG(Req->Count) * s.BlockSize / kKilobyte);
    if (t.WrittenKB > Client->WriteSpaceBytes) {
      t.WrittenKB = 0;
      r = QR_TAPE_WRITE_SPACE;
    }
  }
  if (!Succeeded(r)) {
    t.Position = kTapeNoPosition;
    if (Is(r, Q_WRONG_BLOCK_SIZE)) t.ReprobeBlockSize = TRUE;
  }
  return r;
}

}  // namespace

QRESULT CdbTapeReadWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  return ReadOrWrite(Client, Req, Data, Length);
}

// Grid drives answer each write once its blocks are on the tape; the client's writes are not
// held in the engine meanwhile.
QRESULT CdbTapeWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  const QRESULT r = ReadOrWrite(Client, Req, Data, Length);
  if (!GridDrive(Client) || QCode(r) == Q_BAD_REQUEST) return r;
  return CdbTapeGridWrite(Client, Req, r);
}

QRESULT CdbTapeFilemarks(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Cmd(Client);
  const USHORT count = Client->Config.ApiVersion < kClientWithFilemarkCount ? 1 : Req->Count;
  QRESULT r = CdbWriteFilemarks(&s, FALSE, count);
  const ULONG residue = CdbLastSense(&s);
  Req->Remaining = USHORT(residue > count ? count : residue);
  if (Is(r, Q_FILEMARK_ENCOUNTERED)) return QR_TAPE_FILEMARK_MET;
  if (Is(r, Q_NEAR_END_OF_MEDIA) && s.EarlyWarning) return Q_SUCCESS;
  return r;
}
