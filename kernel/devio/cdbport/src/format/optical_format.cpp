// QFORMAT on drives that write in place (working classes 7 and 0): the format type that fits
// the medium, its capacity from the drive, and up to three FORMAT UNIT attempts for drives
// that know fewer format types than the medium offers.
#include "media/media_commands.h"
#include "media/media_open.h"
#include "driver/cdbport_data.h"

namespace {

constexpr USHORT kFormatApi = 11;
// Format types of the FORMAT UNIT builder.
constexpr UCHAR kFormatFull = 0, kFormatDvdPlusRw = 2, kFormatDvdGrow = 4, kFormatMrwQuick = 5, kFormatBdSpares = 7,
                kFormatBdR = 8;
constexpr UCHAR kDriveFormatting = 2;

QRESULT Refusal(UCHAR Class) { return QResult(Q_BAD_REQUEST, Class, CDB_DETAIL_FORMAT); }

// A DVD+RW in a drive that writes DVD+MRW takes the Mount Rainier format as its quick format.
BOOLEAN DvdPlusMrwWritable(CdbCommandState& S) {
  constexpr ULONG kDvdPlusMrwWrite = 4;
  ULONG writes = 0;
  return CdbDvdPlusRwCurrent(&S) && CdbFeatureQuery(&S, mmc::kFeatureMrw, kDvdPlusMrwWrite, &writes) == Q_SUCCESS &&
         writes != 0;
}

UCHAR FormatType(CdbCommandState& S, const CdbMediaState& M, USHORT Kind) {
  if (Kind == CDB_FORMAT_QUICK) return kFormatMrwQuick;
  // A BD-R written at random gets its spare areas once the drive has calibrated its laser.
  if ((M.Flags & CDB_MEDIA_BD) && (M.Flags & CDB_MEDIA_BD_R_RANDOM)) {
    CdbSendOpcInformation(&S);
    return kFormatBdR;
  }
  if (M.Flags & CDB_MEDIA_BD) return kFormatBdSpares;
  // DVD+RW has a format type of its own; the full format of the other media does not apply.
  if (CdbDvdPlusRwCurrent(&S)) return kFormatDvdPlusRw;
  if (M.Flags & CDB_MEDIA_DVD) return kFormatDvdGrow;
  return kFormatFull;
}

}  // namespace

QRESULT CdbOpticalFormat(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const USHORT kind = (USHORT)Req->CommandValue;
  if (Client->Config.ApiVersion < kFormatApi) return Q_SUCCESS;
  if (kind == CDB_FORMAT_QUICK_ERASE) return Refusal(0);
  if (kind == CDB_FORMAT_QUICK && !(m.Flags & CDB_MEDIA_RESTRICTED_OVERWRITE) && !DvdPlusMrwWritable(s))
    return Refusal(3);

  // A DVD-RW is marked: its first format, for a client of the older interface, covers only
  // the blocks that client's writes start with; the write that follows need not format it.
  constexpr ULONG kDvdRw = 8, kLegacyFirstBlocks = 5376;
  ULONG dvdRw = 0;
  CdbFeatureQuery(&s, mmc::kFeatureDvdMinusWrite, kDvdRw, &dvdRw);
  if (dvdRw) m.DvdRwMarked = TRUE;
  const UCHAR type = FormatType(s, m, kind);
  ULONG blocks = 0, blockSize = 0;
  QRESULT r = CdbReadFormatCapacities(&s, 0, &blocks, &blockSize);
  if (r != Q_SUCCESS) return r;
  if (blocks == 0) blocks = m.Capacity;
  if (blocks == 0) return QResult(Q_INVALID_MEDIA, 2, CDB_DETAIL_FORMAT);
  // The full format's own descriptor: its parameter (a DVD-RW's packet size, a DVD-RAM's block
  // size) is the one the drive takes with it.
  constexpr UCHAR kFullFormatDescriptor = 1;
  ULONG fullBlocks = 0, fullParameter = 0;
  if (CdbReadFormatCapacities(&s, kFullFormatDescriptor, &fullBlocks, &fullParameter) != Q_SUCCESS) fullParameter = 0;

  // The medium's own format first, then the full format, which DVD media fall back to; then
  // the full format with the block size, for drives that want it stated. Each asks for the
  // size the drive gives that format: a capacity of another format may not fit it.
  constexpr ULONG kDriveChosenSize = 0xFFFFFFFF;
  CdbGlobalLock();
  const BOOLEAN legacyClient = g_LegacyInstalled;
  CdbGlobalUnlock();
  const ULONG firstBlocks = dvdRw && legacyClient ? kLegacyFirstBlocks : kDriveChosenSize;
  const struct { UCHAR Type; ULONG Blocks; ULONG Parameter; } attempts[] = {
      {type, firstBlocks, 0}, {kFormatFull, kDriveChosenSize, fullParameter},
      {kFormatFull, kDriveChosenSize, blockSize ? blockSize : 2048}};
  for (const auto& a : attempts) {
    r = CdbFormatUnit(&s, a.Type, TRUE, a.Blocks, a.Parameter);
    if (QCode(r) != Q_INVALID_COMMAND) break;
  }
  if (r != Q_SUCCESS) return r;
  if ((r = CdbWaitForOperation(&s)) != Q_SUCCESS) return r;
  if (kind == CDB_FORMAT_QUICK) m.Flags |= CDB_MEDIA_RANDOM_WRITABLE;
  if (kind == CDB_FORMAT_QUICK || dvdRw) m.DriveStateByte = kDriveFormatting;
  m.WriteOpen = FALSE;
  return Q_SUCCESS;
}
