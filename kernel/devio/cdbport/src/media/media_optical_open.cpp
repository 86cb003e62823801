// The optical open: media written in place (DVD-RAM, DVD+RW, restricted-overwrite DVD-RW,
// BD-RE, HD DVD-RAM, removable disks). The drive manages the medium; the open switches on its
// write cache, learns whether the medium may be written and how large it is.
#include "media/media_open.h"

namespace {

constexpr UCHAR kFormatTypeBd = 4;
constexpr UCHAR kDiscBlank = 0;
constexpr UCHAR kMethodFixedPackets = 0;

// The vendor page of some optical drives names a write-once medium (mode data byte 1 = 2).
BOOLEAN WriteOnceByVendorPage(CdbCommandState* S) {
  constexpr UCHAR kVendorPage = 0xAA, kMediumWriteOnce = 2;
  UCHAR data[32];
  ULONG got = 0;
  return CdbModeSense6(S, kVendorPage, data, sizeof(data), &got) == 0 && got > 1 && data[1] == kMediumWriteOnce;
}

// The drive's profile allows writing the medium in place.
BOOLEAN WritableByProfile(CdbCommandState* S) {
  static const USHORT kWriteFeatures[] = {mmc::kFeatureRandomWritable, mmc::kFeatureDvdPlusRw,
                                           mmc::kFeatureRigidRestrictedOverwrite, mmc::kFeatureDvdMinusWrite};
  for (USHORT feature : kWriteFeatures) {
    ULONG current = 0;
    if (CdbFeatureQuery(S, feature, 0, &current) == 0 && current) return TRUE;
  }
  return FALSE;
}

USHORT KindOf(const CdbMediaState& M, USHORT Profile) {
  USHORT kind = M.Rewritable ? MK_REWRITABLE : MK_WRITE_ONCE;
  if (M.Flags & CDB_MEDIA_BD) kind |= MK_BD;
  else if (M.Flags & CDB_MEDIA_HDDVD) kind |= MK_HDDVD | (Profile == mmc::kProfileHdDvdRam ? MK_RAM : 0);
  else if (M.Flags & CDB_MEDIA_DVD) kind |= MK_DVD | (Profile == mmc::kProfileDvdRam ? MK_RAM : 0) |
                                           (Profile == mmc::kProfileDvdPlusRw ? MK_PLUS_R : 0);
  return kind;
}

}  // namespace

QRESULT CdbOpticalOpen(CdbClient* Client, MEDIA_INFO* Info) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  // SCSI-1 and SCSI-3 devices take the six-byte mode commands.
  const UCHAR ansi = s.AnsiVersion & 7;
  BOOLEAN protectedMedium = FALSE;
  CdbSwitchWriteCacheOn(&s, ansi == 1 || ansi == 3, &protectedMedium);
  ULONG profile = 0;
  CdbFeatureQuery(&s, mmc::kFeatureProfileList, 0, &profile);
  // A BD-RE or DVD+RW takes writes only once a format has started on it; the disc status says
  // whether one has (and, for a BD, how far its background format got).
  BOOLEAN formattedBd = FALSE, unformatted = FALSE;
  if (profile == mmc::kProfileBdRe || profile == mmc::kProfileDvdPlusRw) {
    CdbDiscInfo disc;
    if (CdbReadDiscInfo(&s, &disc) == 0) {
      unformatted = disc.DiscStatus == kDiscBlank;
      if (profile == mmc::kProfileBdRe) {
        m.DiscState = disc.DiscStatus;
        m.DiscStateByte = disc.BackgroundFormat;
        formattedBd = !unformatted;
      }
    }
  }
  const BOOLEAN rewritable = s.DeviceClass != DEVCLASS_RWOPTICAL || !WriteOnceByVendorPage(&s);

  // The format without spares sizes a BD only while it is unformatted: a formatted one holds
  // what its format left to the user, its spare areas taken off, and the current capacity says
  // so. Sized by the other, the last blocks of the volume would lie beyond the user area.
  ULONG blocks = 0, param = 0;
  const UCHAR formatType = (m.Flags & CDB_MEDIA_BD) && !formattedBd ? kFormatTypeBd : 0;
  QRESULT r = CdbReadFormatCapacities(&s, formatType, &blocks, &param);
  if (r != 0 || blocks == 0) {
    ULONG last = 0, blockLength = 0;
    r = CdbReadCapacity(&s, &last, &blockLength);
    if (r != 0) return r;
    // A card reader of this model reports the block count where others report the last block.
    const BOOLEAN countsBlocks = !strcmp(Client->Config.Vendor, "SanDisk") && !strcmp(Client->Config.Product, "ImageMate");
    blocks = countsBlocks ? last : last + 1;
    if (last == 0xFFFFFFFF) blocks = 0;
  }
  if (blocks == 0) return QResult(Q_INVALID_MEDIA, 0, CDB_DETAIL_MEDIA_OPEN);

  m.Capacity = blocks;
  m.Readable = TRUE;
  m.Writable = rewritable && !protectedMedium && !unformatted && profile != mmc::kProfileDvdRwSequential &&
               WritableByProfile(&s);
  m.Rewritable = rewritable;
  // Media written in packets take them as the open sets them, with buffer underrun protection;
  // a drive that refuses keeps its own.
  if (m.Flags & CDB_MEDIA_INCREMENTAL) CdbWriteParameters(Client, FALSE, kMethodFixedPackets);
  if (m.Flags & CDB_MEDIA_DEFECT_REPORTING) CdbReportRecoveredErrors(&s, TRUE);
  Info->CapacityBlocks = blocks;
  Info->BlockSize = 2048;
  if (profile == mmc::kProfileDvdRwSequential) Info->BlocksPerPacket = 0x10;
  else if (m.Flags & (CDB_MEDIA_DVD | CDB_MEDIA_BD | CDB_MEDIA_HDDVD)) Info->BlocksPerPacket = 0x20;
  Info->Tracks = (m.Flags & (CDB_MEDIA_RESTRICTED_OVERWRITE | CDB_MEDIA_REWRITABLE_DVD)) ? 1 : 0;
  USHORT status = MI_FORMATTED | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  if (m.Writable) status |= MI_WRITEABLE;
  // A rewritable medium the drive writes in place takes writes anywhere: clients may rewrite it
  // without formatting it first.
  if (m.Writable && m.Rewritable) status |= MI_REWRITES;
  ULONG formattable = 0;
  constexpr ULONG kFormattableNow = 1;  // feature 0x23 current
  if (CdbFeatureQuery(&s, mmc::kFeatureFormattable, 0, &formattable) == 0 && formattable == kFormattableNow && !protectedMedium)
    status |= MI_FORMATTABLE;
  if (protectedMedium) status |= MI_WRITE_PROTECT;
  if (m.Flags & CDB_MEDIA_RANDOM_WRITABLE) status |= MI_HIDDEN_DEFECT;
  if (m.Changed) status |= MI_CHANGED;
  m.Changed = FALSE;
  Info->StatusBits = status;
  Info->FeatureBits = MF_HW_ECC | MF_ABS_SEEKS | MF_REL_SEEKS;
  Info->MediaKind = KindOf(m, (USHORT)profile);
  return 0;
}
