// The chunked transfer of every transfer handler, and the small steps they share.
#include "cdb/quirks.h"
#include "transfer/transfer.h"

namespace {

constexpr ULONG kSipBlocksPerZone = 4352;
constexpr ULONG kSipZoneSpare = 256;
constexpr ULONG kSipLeadingZones = 5;
constexpr ULONG kSipOffset = 0x1400;

// Blocks of the chunk that reached the medium before it failed: the sense information names
// the block that failed. An address outside the chunk tells nothing.
ULONG ChunkProgress(const CdbCommandState* S, ULONG Start, ULONG Blocks) {
  if (!S->LastSenseValid) return 0;
  const ULONG failed = CdbLastSense(S);
  // With Start 100 and 16 blocks, a failure at 105 means 5 blocks arrived; 99 or 116 lies outside
  // and counts as none.
  if (failed < Start || failed - Start >= Blocks) return 0;
  return failed - Start;
}

}  // namespace

QRESULT CdbChunkTransfer(CdbClient* Client, UCHAR Command, ULONG Address, PUCHAR Data, ULONG Count, BOOLEAN Fua,
                         ULONG* Done) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  *Done = 0;
  // A chunk of 0 blocks would make n 0 below, and the loop would never advance.
  if (m.ChunkBlocks == 0) m.ChunkBlocks = 1;
  while (*Done < Count) {
    const ULONG n = Count - *Done < m.ChunkBlocks ? Count - *Done : m.ChunkBlocks;
    const ULONG at = Address + *Done;
    PUCHAR where = Data + (SIZE_T)*Done * s.BlockSize;
    QRESULT r = Command == QWRITE ? CdbWriteBlocks(&s, where, at, (USHORT)n, FALSE)
                                  : CdbRead10(&s, where, at, (USHORT)n, Fua);
    if (r == Q_SUCCESS) {
      *Done += n;
      continue;
    }
    // Done has not moved, so the same blocks go out again in smaller chunks. The halved size stays
    // in the media state for later transfers; at one block the failure is returned instead.
    if (QCode(r) == Q_NO_DMA_BUFFER && m.ChunkBlocks >= 2) {
      m.ChunkBlocks /= 2;
      continue;
    }
    *Done += ChunkProgress(&s, at, n);
    return r;
  }
  return Q_SUCCESS;
}

// Repeats the transfer from the first block not yet done until it succeeds or Rule refuses. Rule
// may change P, so start, count and FUA are worked out afresh on each round.
QRESULT CdbTransferLoop(CdbClient* Client, UCHAR Command, PVOID Data, CdbPass* P, CdbRetryRule Rule) {
  CdbCommandState& s = Client->Context.Command;
  const BOOLEAN fua = (s.Quirks & CDB_QUIRK_READ_RETRY_FUA) != 0;
  for (;;) {
    ULONG done = 0;
    // Rule may have lowered Count to what is already done; the unsigned difference must not wrap.
    // Nothing left then ends the loop as a success.
    const ULONG left = P->Count > P->Done ? P->Count - P->Done : 0;
    const auto send = P->AroundDefects ? CdbSipDefectRead : CdbChunkTransfer;
    QRESULT r = send(Client, Command, P->Start + P->Done, (PUCHAR)Data + (SIZE_T)P->Done * s.BlockSize, left,
                     fua && (P->Tries || P->Restarts), &done);
    P->Done += done;
    if (r == Q_SUCCESS) return r;
    P->Progress = done != 0;
    // Tries counts failures in a row without progress, so it is cleared before Rule looks at it: a
    // long transfer may meet several bad spots and get the full number of tries at each.
    if (P->Progress) P->Tries = 0;
    // A rule that refuses without setting a result leaves the original failure to be returned.
    QRESULT result = r;
    if (!Rule(Client, Command, r, P, &result)) return result;
    P->Tries++;
  }
}

VOID CdbResetDrive(CdbCommandState* S) {
  CdbStartStopUnit(S, FALSE, FALSE, FALSE);
  CdbStartStopUnit(S, FALSE, FALSE, TRUE);
}

ULONG CdbSipPhysical(const CdbMediaState& M, USHORT Mode, ULONG Address) {
  switch (Mode) {
    case POS_ABS:
      if (M.Flags & CDB_MEDIA_SIP_OFFSET) return Address + kSipOffset;
      // Address 5000 is in zone 1, so (1 + 5) * 256 = 1536 spare blocks precede it and the result
      // is 6536.
      return Address + (Address / kSipBlocksPerZone + kSipLeadingZones) * kSipZoneSpare;
    case POS_EOD:
    case POS_ESES:
      return M.Capacity;
    case POS_SESS:
      return 0;
    default:
      return Address;
  }
}

QRESULT CdbBeginPass(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length, BOOLEAN Cdrom, CdbPass* P) {
  *P = {};
  // Set before anything can fail, so a refused request reports all its blocks as remaining.
  Req->Remaining = Req->Count;
  QRESULT r = Cdrom ? CdbCdromStart(Client, Req, &P->Start) : CdbRecorderStart(Client, Req, &P->Start);
  if (r != Q_SUCCESS) return r;
  const ULONG blockSize = Client->Context.Command.BlockSize;
  if (Req->Count != 0 && (blockSize == 0 || Data == nullptr || (ULONGLONG)Req->Count * blockSize > Length))
    return Q_BAD_REQUEST;
  P->Count = Req->Count;
  return Q_SUCCESS;
}

VOID CdbEndPass(CdbClient* Client, IOREQ* Req, const CdbPass& P) {
  Req->Remaining = (USHORT)(Req->Count - (P.Done < Req->Count ? P.Done : Req->Count));
  // After a failure too, the position is the block where the pass stopped.
  Client->Context.Media.Position = P.Start + P.Done;
}
