// The write parameters page (mode page 5) a recorder writes with: write type, track and data
// modes, multi-session state and packet size, chosen by the write method and the medium.
#include "media/media_open.h"

namespace {

constexpr UCHAR kWriteParametersPage = 0x05;
constexpr ULONG kPageAt = 8;          // behind the mode header (10)
constexpr ULONG kPageBytesUsed = 48;  // through the ISRC
constexpr UCHAR kWriteTypePacket = 0, kWriteTypeTrackAtOnce = 1;
constexpr UCHAR kTrackModeTrackAtOnce = 6;
constexpr UCHAR kFixedPacketBit = 0x20;
constexpr UCHAR kBufferUnderrunFree = 0x40;
constexpr UCHAR kMultiSessionOpen = 0xC0, kMultiSessionFinalCd = 0x40;
constexpr UCHAR kBlockMode2Form1 = 10, kBlockMode1 = 8;
constexpr UCHAR kSessionFormatXa = 0x20;
constexpr ULONG kPacketBlocks = 32;
constexpr ULONG kQuirkWritesPacketSize = 0x2000;
constexpr UCHAR kMethodFixedPackets = 0, kMethodTrackAtOnce = 2;

// Reads the page; only a page that came back whole, long enough for every field set here, is
// used.
QRESULT ReadPage(CdbCommandState* S, UCHAR* Page, ULONG Size, ULONG* Got) {
  QRESULT r = CdbModeSense10(S, kWriteParametersPage, Page, Size, Got);
  if (r != 0) return r;
  if (*Got < kPageAt + kPageBytesUsed || *Got < kPageAt + 2u + Page[kPageAt + 1] ||
      (Page[kPageAt] & 0x3F) != kWriteParametersPage)
    return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_MEDIA_OPEN);
  return 0;
}

}  // namespace

QRESULT CdbWriteParameters(CdbClient* Client, BOOLEAN Final, UCHAR Method) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  // The drive chooses these itself for DVD+R and for packet media it places itself.
  if ((m.Flags & CDB_MEDIA_PLUS_R) ||
      ((m.Flags & CDB_MEDIA_INCREMENTAL) && (m.Flags & CDB_MEDIA_RANDOM_WRITABLE)))
    return 0;
  UCHAR page[kPageAt + 0x40];
  ULONG got = 0;
  QRESULT r = ReadPage(&s, page, sizeof(page), &got);
  if (r != 0) return r;

  UCHAR* p = page + kPageAt;
  const BOOLEAN dvd = (m.Flags & CDB_MEDIA_DVD) != 0;
  const BOOLEAN trackAtOnce = Method == kMethodTrackAtOnce && !dvd;
  p[2] = (UCHAR)((p[2] & 0xF0) | (trackAtOnce ? kWriteTypeTrackAtOnce : kWriteTypePacket));
  UCHAR b3 = p[3] & 0x10;  // keep the copy bit
  if (!dvd) b3 |= trackAtOnce ? kTrackModeTrackAtOnce : (m.TrackMode & 0x0F);
  else b3 |= p[3] & 0x0F;
  // Fixed packets are what method 0 writes; a drive refuses the bit with any other write type.
  if (Method == kMethodFixedPackets) b3 |= kFixedPacketBit;
  if (!Final) b3 |= kMultiSessionOpen;
  else if (!dvd) b3 |= kMultiSessionFinalCd;
  p[3] = b3;
  const BOOLEAN xa = Method == kMethodFixedPackets || dvd;
  p[4] = (UCHAR)((p[4] & 0xF0) | (xa ? kBlockMode2Form1 : kBlockMode1));
  p[8] = xa ? kSessionFormatXa : 0;
  if (Method == kMethodFixedPackets || (s.Quirks & kQuirkWritesPacketSize)) {
    const ULONG size = Method == kMethodFixedPackets ? kPacketBlocks : 0;
    p[10] = (UCHAR)(size >> 24), p[11] = (UCHAR)(size >> 16), p[12] = (UCHAR)(size >> 8), p[13] = (UCHAR)size;
  }
  RtlZeroMemory(p + 16, 32);  // catalogue number and ISRC
  r = CdbModeSelect10(&s, p, got - kPageAt);
  if (r != 0) return r;

  if (Method == kMethodTrackAtOnce || (m.Flags & CDB_MEDIA_MMC_PROBED)) {
    // Buffer underrun protection where the drive has it; a drive without it refuses, which
    // does not matter.
    if (ReadPage(&s, page, sizeof(page), &got) == 0) {
      p[2] |= kBufferUnderrunFree;
      CdbModeSelect10(&s, p, got - kPageAt);
    }
  }
  return 0;
}
