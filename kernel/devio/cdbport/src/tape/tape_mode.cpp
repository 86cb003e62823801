// Mode parameters of a tape that the open and the reopen set: the block length of the block
// descriptor, data compression (page 0x0F), and QREOPENMEDIA's change of block size.
#include "tape/tape_engine.h"

namespace {

constexpr UCHAR kCurrentDensity = 0x7F;
constexpr ULONG kMaxBlockLength = 0xFFFFFF;  // three bytes of the block descriptor

// Compression page (0x0F) bytes of the mode data.
constexpr ULONG kMediumTypeAt = 1, kCompressionAt = 14, kDecompressionAt = 15, kAlgorithmAt = 16;
constexpr UCHAR kCompressionCapable = 0x40, kCompressionEnabled = 0x80, kDecompressionEnabled = 0x80;
constexpr UCHAR kDefaultAlgorithm = 0x20;

// Medium types that do not compress, and those whose density the compression page reports.
bool NoCompressionMedium(UCHAR Type) {
  return Type == 6 || Type == 8 || Type == 36 || Type == 37 || Type == 38 || Type == 48 || Type == 53;
}
bool DensityInCompressionPage(UCHAR Type) { return Type == 49 || Type == 52 || Type == 64; }
// Densities whose drives want the algorithm named when compression is switched.
bool NamesAlgorithm(UCHAR Density) { return Density == 0x13 || Density == 0x24 || Density == 0x25; }

}  // namespace

QRESULT CdbTapeSetBlockSize(CdbClient* Client, ULONG BlockSize, UCHAR* Mode) {
  CdbCommandState& s = Cmd(Client);
  if (BlockSize == 0 || BlockSize > kMaxBlockLength) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  Mode[kModeBlockLengthAt] = UCHAR(BlockSize >> 16);
  Mode[kModeBlockLengthAt + 1] = UCHAR(BlockSize >> 8);
  Mode[kModeBlockLengthAt + 2] = UCHAR(BlockSize);
  QRESULT r = CdbModeSelect6(&s, Mode, kTapeModeDataSize, FALSE);
  if (Is(r, Q_INVALID_COMMAND)) {
    // Some drives refuse a density they reported; "keep the current one" they take.
    Mode[kModeDensityAt] = kCurrentDensity;
    r = CdbModeSelect6(&s, Mode, kTapeModeDataSize, FALSE);
    if (Is(r, Q_INVALID_COMMAND)) return QR_TAPE_BLOCK_SIZE_REFUSED;
  }
  if (Succeeded(r)) s.BlockSize = BlockSize;
  return r;
}

QRESULT CdbTapeCompression(CdbClient* Client, USHORT Options, MEDIA_INFO* Info) {
  CdbCommandState& s = Cmd(Client);
  Info->FeatureBits &= USHORT(~MF_HW_COMPRESS);
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  QRESULT r = CdbModeSense6(&s, 0x0F, m, sizeof(m), &got);
  if (Is(r, Q_INVALID_COMMAND)) return Q_SUCCESS;
  if (!Succeeded(r)) return r;
  if (!(m[kCompressionAt] & kCompressionCapable)) return Q_SUCCESS;
  const UCHAR medium = m[kMediumTypeAt];
  const bool wanted = !(Client->Config.Flags & DCF_NOCOMPRS) && !(Options & DISABLE_COMPRESS) && !NoCompressionMedium(medium);
  if (DensityInCompressionPage(medium)) Tape(Client).MediumTypeFlag = TRUE;
  const bool enabled = m[kCompressionAt] & kCompressionEnabled;
  if (!(m[kDecompressionAt] & kDecompressionEnabled) || enabled != wanted) {
    m[kDecompressionAt] |= kDecompressionEnabled;
    m[kCompressionAt] = UCHAR((m[kCompressionAt] & ~kCompressionEnabled) | (wanted ? kCompressionEnabled : 0));
    const UCHAR* a = m + kAlgorithmAt;
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && NamesAlgorithm(m[kModeDensityAt])) m[kAlgorithmAt + 3] = kDefaultAlgorithm;
    r = CdbModeSelect6(&s, m, sizeof(m), TRUE);
    if (!Succeeded(r) && !Is(r, Q_INVALID_COMMAND)) return r;
    r = CdbModeSense6(&s, 0x0F, m, sizeof(m), &got);
    if (!Succeeded(r)) return r;
  }
  if (m[kCompressionAt] & kCompressionEnabled) Info->FeatureBits |= MF_HW_COMPRESS;
  return Q_SUCCESS;
}

QRESULT CdbTapeReopen(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  if (Data == nullptr || Length < sizeof(MEDIA_INFO)) return Q_BAD_REQUEST;
  MEDIA_INFO info;
  RtlCopyMemory(&info, Data, sizeof(info));
  if (GridDrive(Client)) return CdbTapeSetGeometry(Client, &info);
  CdbCommandState& s = Cmd(Client);
  const ULONG wanted = info.BlockSize;
  // A block size of 0 would put the drive in variable mode, which the fixed transfers cannot use.
  if (wanted == 0 || wanted > kMaxBlockLength) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  if (wanted != s.BlockSize) {
    UCHAR m[kTapeModeDataSize];
    ULONG got;
    QRESULT r = CdbModeSense6(&s, 0, m, sizeof(m), &got);
    if (Succeeded(r)) r = CdbTapeSetBlockSize(Client, wanted, m);
    if (!Succeeded(r)) return r;
    s.BlockSize = wanted;
  }
  QRESULT r = CdbTapeCompression(Client, Req->Options, &info);
  RtlCopyMemory(Data, &info, sizeof(info));
  return r;
}
