// Looking after a cartridge rather than its data: bulk erase, retension, preformat and the
// track-by-track format of grid cartridges, and the time estimates. Long operations are started
// with the immediate bit and waited for until the drive is ready, the client aborts or the
// cartridge is taken out: a fixed command timeout would cut off work that is still going well.
#include "tape/tape_engine.h"

namespace {

constexpr ULONGLONG kShortRetensionMs = 10000;  // a wind this quick did not really happen
constexpr UCHAR kPartitionCountAfterErase = 1;

// Grid page (0x2B) control byte 27: what an erase, preformat or format does.
constexpr ULONG kGridControlAt = 27;
constexpr UCHAR kEraseKeep = 0xE9, kEraseSet = 0x08, kErasePerTrack = 0x08;
constexpr UCHAR kPreformatKeep = 0xE5, kPreformatSet = 0x04;
constexpr UCHAR kFormatKeep = 0xE3, kFormatSet = 0x02;

// QESTIMATE record: little-endian words.
constexpr ULONG kEstimateBytes = 12;
enum { kRateWord, kRetensionWord, kBulkEraseWord, kPreformatWord, kFormatWord, kVerifyWord };
constexpr USHORT kPreformatSeconds = 600;
constexpr ULONG kCapsRateAt = 20;
constexpr ULONG kGridFormatCodeAt = 14, kGridSegmentsAt = 18, kGridTracksAt = 20;

// Time per track (segments x numerator / denominator) and the divisor, by format code.
struct TrackTime {
  UCHAR Code;
  ULONG Numerator, Denominator, Divisor;
};
const TrackTime kTrackTimes[] = {
    {0x0F, 205, 100, 90}, {0x16, 295, 215, 90}, {0x2C, 295, 422, 90}, {0x40, 1200, 19239, 55}, {0x43, 400, 899, 90},
};
constexpr ULONG kOtherDivisor = 90;
constexpr ULONG kTimeScale = 12, kRetensionPasses = 2;

ULONGLONG NowMs() { return KeQueryInterruptTime() / 10000; }

QRESULT WaitReady(CdbClient* Client) { return CdbWaitReady(&Cmd(Client), 0, 0); }

QRESULT EraseAndWait(CdbClient* Client, BOOLEAN Long) {
  QRESULT r = CdbErase(&Cmd(Client), TRUE, Long);
  return Succeeded(r) ? WaitReady(Client) : r;
}

// Erases (or formats) each track in turn: seek to its first block, erase, wait.
QRESULT EachTrack(CdbClient* Client, ULONG First, ULONG Last, IOREQ* Report) {
  const CdbTapeGrid& g = Tape(Client).Grid;
  for (ULONG track = First; track <= Last; ++track) {
    const ULONG segment = track * g.SegmentsPerTrack;
    if (Report) Report->Block = segment;
    QRESULT r = CdbTapeSeek(Client, POS_ABS, segment * g.BlocksPerSegment);
    if (Succeeded(r)) r = EraseAndWait(Client, FALSE);
    if (!Succeeded(r)) return r;
  }
  return Q_SUCCESS;
}

QRESULT GridErase(CdbClient* Client) {
  // A drive that refuses the erase setting has erased nothing: its refusal is the answer.
  QRESULT r = CdbTapeGridFormatBits(Client, kEraseKeep, kEraseSet);
  if (!Succeeded(r)) return r;
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  r = CdbModeSense6(&Cmd(Client), 0x2B, m, sizeof(m), &got);
  if (!Succeeded(r) || !(m[kGridControlAt] & kErasePerTrack)) return r;
  const USHORT tracks = Tape(Client).Grid.Tracks;
  return tracks ? EachTrack(Client, 0, tracks - 1u, nullptr) : QRESULT(Q_SUCCESS);
}

VOID PutWord(UCHAR* Record, ULONG Word, ULONG Value) {
  const USHORT v = USHORT(Value > 0xFFFF ? 0xFFFF : Value);
  Record[Word * 2] = UCHAR(v);
  Record[Word * 2 + 1] = UCHAR(v >> 8);
}

}  // namespace

QRESULT CdbTapeRetensionRun(CdbClient* Client) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  const ULONGLONG started = NowMs();
  const UCHAR before = t.CurrentPartition;
  QRESULT r = Q_SUCCESS;
  if (before != 0) r = CdbTapeSelect(Client, 0);
  if (Succeeded(r) && !GridDrive(Client)) r = CdbRewind(&s, FALSE);
  if (Succeeded(r)) r = CdbLoadUnload(&s, TRUE, TRUE, TRUE);
  if (Succeeded(r)) r = WaitReady(Client);
  if (Succeeded(r)) r = CdbLoadUnload(&s, FALSE, FALSE, TRUE);
  if (Succeeded(r) || Is(r, Q_NO_MEDIA)) {
    r = CdbTestUnitReady(&s);
    if (Is(r, Q_NO_MEDIA)) r = CdbTestUnitReady(&s);
  }
  t.MediaChanged = FALSE;
  t.Position = 0;
  if (GridDrive(Client)) {
    MEDIA_INFO info = {};
    CdbTapeGridToInfo(t.Grid, &info);
    QRESULT g = CdbTapeSetGeometry(Client, &info);
    if (Succeeded(r)) r = g;
  }
  if (before == 1) {
    QRESULT back = CdbTapeSelect(Client, 1);
    if (Succeeded(r)) r = back;
  }
  if (Succeeded(r) && NowMs() - started <= kShortRetensionMs) return QR_TAPE_RETENSION_TOO_SHORT;
  return r;
}

QRESULT CdbTapeRetension(CdbClient* Client, IOREQ*, PVOID, ULONG) { return CdbTapeRetensionRun(Client); }

QRESULT CdbTapeBulkErase(CdbClient* Client, IOREQ*, PVOID, ULONG) {
  if (GridDrive(Client)) return GridErase(Client);
  QRESULT r = CdbTapeRetensionRun(Client);
  if (!Succeeded(r) && !Is(r, Q_BAD_REQUEST)) return r;
  if (Tape(Client).PartitionMethod != TAPE_PARTITION_NONE) {
    r = CdbTapeRepartition(Client, kPartitionCountAfterErase, TRUE);
    if (!Succeeded(r)) return r;
  }
  r = CdbErase(&Cmd(Client), FALSE, FALSE);
  if (Is(r, Q_INVALID_COMMAND)) r = EraseAndWait(Client, TRUE);
  return r;
}

QRESULT CdbTapePreformat(CdbClient* Client, IOREQ*, PVOID, ULONG) {
  QRESULT r = CdbTapeGridFormatBits(Client, kPreformatKeep, kPreformatSet);
  return Succeeded(r) ? EraseAndWait(Client, FALSE) : r;
}

QRESULT CdbTapeFormat(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  const CdbTapeGrid& g = Tape(Client).Grid;
  const ULONG tracks = Req->CommandValue;
  ULONG first = 0, last = g.Tracks ? g.Tracks - 1u : 0;
  if (tracks != 0) {
    first = tracks & 0xFF;
    const ULONG count = tracks >> 16;
    last = first + count - 1;
    // A count of 0 formats nothing rather than wrapping round to every track, and the
    // cartridge has no tracks past its last.
    if (count == 0 || last >= g.Tracks) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  }
  Req->CommandValue = 1;
  QRESULT r = CdbTapeGridFormatBits(Client, kFormatKeep, kFormatSet);
  if (!Succeeded(r)) return r;
  if (g.Tracks == 0) return Q_SUCCESS;
  return EachTrack(Client, first, last, Req);
}

// Drives that cannot say their rate get "not supported": a success would pass off the
// client's own record as the drive's figures.
QRESULT CdbTapeEstimate(CdbClient* Client, IOREQ*, PVOID Data, ULONG Length) {
  if (Client->Config.Flags & DCF_SAFE) return QR_TAPE_NO_ESTIMATE;
  if (Data == nullptr || Length < kEstimateBytes) return Q_BAD_REQUEST;
  UCHAR* record = static_cast<UCHAR*>(Data);
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&Cmd(Client), 0x2A, m, sizeof(m), &got);
  if (Is(r, Q_INVALID_COMMAND)) return QR_TAPE_NO_ESTIMATE;
  if (!Succeeded(r)) return r;
  PutWord(record, kRateWord, Be16At(m + kCapsRateAt));
  if (!GridDrive(Client)) return Q_SUCCESS;
  r = CdbModeSense6(&Cmd(Client), 0x2B, m, sizeof(m), &got);
  if (!Succeeded(r)) return r;
  const ULONG segments = Be16At(m + kGridSegmentsAt), tracks = Be16At(m + kGridTracksAt);
  ULONG perTrack = 0, divisor = kOtherDivisor;
  for (const TrackTime& tt : kTrackTimes) {
    if (tt.Code != m[kGridFormatCodeAt]) continue;
    perTrack = segments * tt.Numerator / tt.Denominator;
    divisor = tt.Divisor;
  }
  const ULONG unit = perTrack * kTimeScale / divisor;
  PutWord(record, kRetensionWord, unit * kRetensionPasses);
  PutWord(record, kBulkEraseWord, unit * tracks);
  PutWord(record, kPreformatWord, kPreformatSeconds);
  PutWord(record, kFormatWord, unit * tracks);
  PutWord(record, kVerifyWord, unit * tracks);
  return Q_SUCCESS;
}
