// The optical open: media written in place (DVD-RAM, DVD+RW, restricted-overwrite DVD-RW,
// BD-RE, HD DVD-RAM, removable disks). The drive manages the medium; the open switches on its
// write cache, learns whether the medium may be written and how large it is.
#include "media_open.h"

namespace {

constexpr UCHAR kCachingPage = 0x08;
constexpr UCHAR kWriteCacheBit = 0x04;   // caching page byte 2
constexpr UCHAR kWriteProtectBit = 0x80; // mode header (10) byte 3
constexpr UCHAR kFormatTypeBd = 4;
constexpr USHORT kProfileDvdRwSequential = 0x14, kProfileDvdRam = 0x12, kProfileDvdPlusRw = 0x1A,
                 kProfileHdDvdRam = 0x52;

// Switches the write cache on and reports whether the medium is write-protected. A drive
// without the page keeps its own setting.
BOOLEAN EnableWriteCache(CdbCommandState* S) {
  UCHAR page[8 + 0x14];
  ULONG got = 0;
  if (CdbModeSense10(S, kCachingPage, page, sizeof(page), &got) != 0 || got < 8 + 3) return FALSE;
  const BOOLEAN protectedMedium = (page[3] & kWriteProtectBit) != 0;
  if (got >= 8 + 2u + page[9] && !(page[8 + 2] & kWriteCacheBit)) {
    page[8 + 2] |= kWriteCacheBit;
    CdbModeSelect10(S, page + 8, got - 8);
  }
  return protectedMedium;
}

// The drive's profile allows writing the medium in place.
BOOLEAN WritableByProfile(CdbCommandState* S) {
  static const USHORT kWriteFeatures[] = {0x20, 0x2A, 0x2C, 0x2F};
  for (USHORT feature : kWriteFeatures) {
    ULONG current = 0;
    if (CdbFeatureQuery(S, feature, 0, &current) == 0 && current) return TRUE;
  }
  return FALSE;
}

USHORT KindOf(const CdbMediaState& M, USHORT Profile) {
  USHORT kind = MK_REWRITABLE;
  if (M.Flags & CDB_MEDIA_BD) kind |= MK_BD;
  else if (M.Flags & CDB_MEDIA_HDDVD) kind |= MK_HDDVD | (Profile == kProfileHdDvdRam ? MK_RAM : 0);
  else if (M.Flags & CDB_MEDIA_DVD) kind |= MK_DVD | (Profile == kProfileDvdRam ? MK_RAM : 0) |
                                           (Profile == kProfileDvdPlusRw ? MK_PLUS_R : 0);
  return kind;
}

}  // namespace

USHORT CdbOpticalOpen(CdbClient* Client, MEDIA_INFO* Info) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const BOOLEAN protectedMedium = EnableWriteCache(&s);
  ULONG profile = 0;
  CdbFeatureQuery(&s, 0x00, 0, &profile);

  ULONG blocks = 0, param = 0;
  USHORT r = CdbReadFormatCapacities(&s, m.Flags & CDB_MEDIA_BD ? kFormatTypeBd : 0, &blocks, &param);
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
  m.Writable = !protectedMedium && profile != kProfileDvdRwSequential && WritableByProfile(&s);
  m.Rewritable = TRUE;
  Info->CapacityBlocks = blocks;
  Info->BlockSize = 2048;
  if (profile == kProfileDvdRwSequential) Info->BlocksPerPacket = 0x10;
  else if (m.Flags & (CDB_MEDIA_DVD | CDB_MEDIA_BD | CDB_MEDIA_HDDVD)) Info->BlocksPerPacket = 0x20;
  Info->Tracks = (m.Flags & (CDB_MEDIA_RESTRICTED_OVERWRITE | CDB_MEDIA_REWRITABLE_DVD)) ? 1 : 0;
  USHORT status = MI_FORMATTED | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  if (m.Writable) status |= MI_WRITEABLE;
  ULONG formattable = 0;
  constexpr ULONG kFormattableNow = 1;  // feature 0x23 current
  if (CdbFeatureQuery(&s, 0x23, 0, &formattable) == 0 && formattable == kFormattableNow && !protectedMedium)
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
