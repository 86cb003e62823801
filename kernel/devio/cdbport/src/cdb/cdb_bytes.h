// Byte helpers the command builders share: big-endian fields, the acceptance of short answers and
// CD addresses given as minutes, seconds and frames.
#pragma once
#include "cdb/scsi_commands.h"

namespace cdb_bytes {

inline VOID Be16(UCHAR* P, ULONG V) {
  P[0] = UCHAR(V >> 8);
  P[1] = UCHAR(V);
}
inline VOID Be24(UCHAR* P, ULONG V) {
  P[0] = UCHAR(V >> 16);
  P[1] = UCHAR(V >> 8);
  P[2] = UCHAR(V);
}
inline VOID Be32(UCHAR* P, ULONG V) {
  P[0] = UCHAR(V >> 24);
  P[1] = UCHAR(V >> 16);
  P[2] = UCHAR(V >> 8);
  P[3] = UCHAR(V);
}
inline USHORT Get16(const UCHAR* P) { return static_cast<USHORT>((P[0] << 8) | P[1]); }
inline ULONG Get24(const UCHAR* P) { return (ULONG(P[0]) << 16) | (ULONG(P[1]) << 8) | P[2]; }
inline ULONG Get32(const UCHAR* P) { return (ULONG(P[0]) << 24) | (ULONG(P[1]) << 16) | (ULONG(P[2]) << 8) | P[3]; }

// Short data (an underrun reported as CTLR_ERROR) counts as success when something came back.
inline QRESULT AcceptShort(const CdbCommandState* S, USHORT Result) {
  return (QCode(Result) == Q_CTLR_ERROR && S->Transferred != 0) ? 0 : Result;
}

// Bytes of an answer that are valid: what arrived, and no more than its 16-bit length field
// (which counts the bytes after itself) says.
inline ULONG AnsweredLength(const UCHAR* D, ULONG Transferred) {
  if (Transferred < 2) return Transferred;
  const ULONG claimed = ULONG(Get16(D)) + 2;
  return claimed < Transferred ? claimed : Transferred;
}

constexpr LONG kFramesPerSecond = 75;
constexpr LONG kPregapFrames = 150;           // the 2 seconds before block 0
constexpr LONG kLeadInWrap = 100 * 60 * 75;   // minutes 90 to 99 stand for the lead-in
constexpr LONG kFirstLeadInFrame = 90 * 60 * 75;

// Block address of a binary minute, second, frame triple; minutes 90 and above are the negative
// addresses of the lead-in, returned in two's complement.
inline ULONG MsfToBlock(UCHAR M, UCHAR S, UCHAR F) {
  LONG frames = (LONG(M) * 60 + S) * kFramesPerSecond + F;
  if (M >= 90) frames -= kLeadInWrap;
  return static_cast<ULONG>(frames - kPregapFrames);
}

inline UCHAR ToBcd(ULONG V) { return static_cast<UCHAR>(((V / 10) << 4) | (V % 10)); }

// Minutes, seconds and frames in BCD of a block address (two's complement for the lead-in);
// FALSE when the address has no such form.
inline BOOLEAN BlockToBcdMsf(ULONG Address, UCHAR Out[3]) {
  LONG frames = static_cast<LONG>(Address);
  if (frames < -kPregapFrames) {
    frames += kPregapFrames + kLeadInWrap;
    if (frames < kFirstLeadInFrame) return FALSE;
  } else {
    frames += kPregapFrames;
    if (frames >= kFirstLeadInFrame) return FALSE;
  }
  Out[0] = ToBcd(ULONG(frames) / (60 * kFramesPerSecond));
  Out[1] = ToBcd(ULONG(frames) / kFramesPerSecond % 60);
  Out[2] = ToBcd(ULONG(frames) % kFramesPerSecond);
  return TRUE;
}

}  // namespace cdb_bytes
