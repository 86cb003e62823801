// The read-only open: pressed discs and discs the recorder cannot write. Only the capacity,
// the block size and the kind of the medium are needed.
#include "media/media_open.h"

namespace {

// Counts the repeats after the first test, so a drive that keeps answering Q_NO_MEDIA is tested
// four times in all.
constexpr int kLoadTries = 3;
constexpr ULONG kBlockSize = 2048;
constexpr ULONG kNoCapacity = 0x7FFFFFFF;
constexpr UCHAR kLeadOut = 0xAA;
constexpr ULONG kBdProfiles = 0x40, kHdDvdProfiles = 0x50;

// Book types of READ DVD STRUCTURE.
constexpr UCHAR kBookRam = 1, kBookR = 2, kBookRw = 3, kBookHdRw = 5, kBookHdR = 6, kBookPlusRw = 9,
                kBookPlusR = 10;

// The medium flags win over the book type: on BD the book is ignored, and on HD DVD only books 5
// and 6 add a bit. An unlisted DVD book gives plain MK_DVD.
USHORT KindByBook(ULONG Flags, BOOLEAN Dvd, UCHAR Book) {
  if (Flags & CDB_MEDIA_BD) return MK_BD;
  if (Flags & CDB_MEDIA_HDDVD) {
    return MK_HDDVD | (Book == kBookHdRw ? MK_REWRITABLE : 0) | (Book == kBookHdR ? MK_WRITE_ONCE : 0);
  }
  if (!Dvd) return MK_CD | (Flags & CDB_MEDIA_SIP ? MK_REWRITABLE : 0);
  switch (Book) {
    case kBookRam: return MK_DVD | MK_REWRITABLE | MK_RAM;
    case kBookR: return MK_DVD | MK_WRITE_ONCE;
    case kBookRw: return MK_DVD | MK_REWRITABLE;
    case kBookPlusRw: return MK_DVD | MK_PLUS_R | MK_REWRITABLE;
    case kBookPlusR: return MK_DVD | MK_PLUS_R | MK_WRITE_ONCE;
    default: return MK_DVD;
  }
}

}  // namespace

QRESULT CdbReadOnlyOpen(CdbClient* Client, MEDIA_INFO* Info) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  QRESULT r = CdbTestUnitReady(&s);
  // Only Q_NO_MEDIA is retried; another error ends the loop and is returned below.
  for (int i = 0; i < kLoadTries && QCode(r) == Q_NO_MEDIA; ++i) r = CdbTestUnitReady(&s);
  if (r != 0) return r;

  // The BD and HD DVD read features describe the drive; the profile names the medium.
  ULONG profile = 0, dvdRead = 0;
  CdbFeatureQuery(&s, mmc::kFeatureProfileList, 0, &profile);
  if (CdbFeatureQuery(&s, mmc::kFeatureDvdRead, 0, &dvdRead) == 0 && dvdRead) m.Flags |= CDB_MEDIA_DVD;
  // The mask drops the low four bits, so a whole profile group matches: 0x43 becomes 0x40 and
  // counts as BD.
  if ((profile & 0xFFF0) == kBdProfiles) m.Flags |= CDB_MEDIA_BD;
  if ((profile & 0xFFF0) == kHdDvdProfiles) m.Flags |= CDB_MEDIA_HDDVD;
  ULONG structureBlocks = 0;
  UCHAR book = 0;
  const BOOLEAN dvd = CdbReadDvdStructure(&s, &structureBlocks, &book) == 0 && structureBlocks != 0;
  const BOOLEAN bigBlocks = dvd || (m.Flags & (CDB_MEDIA_BD | CDB_MEDIA_HDDVD));

  ULONG capacity = 0, blockSize = 0, lastBlock = 0;
  // The command is sent for CDs too, because its block size is used below. The limit also keeps
  // the + 1 from wrapping.
  if (CdbReadCapacity(&s, &lastBlock, &blockSize) == 0 && bigBlocks && lastBlock < kNoCapacity)
    capacity = lastBlock + 1;
  // CDs come here, as does a larger medium without a usable capacity. Blocks count from 0, so the
  // lead-out's start address equals the number of blocks before it.
  if (capacity == 0) {
    CdbTocTrack leadOut;
    r = CdbReadTocTrack(&s, kLeadOut, &leadOut);
    if (r != 0) return r;
    capacity = leadOut.Start;
  }
  m.Capacity = capacity;
  m.Readable = TRUE;
  m.Writable = FALSE;
  Info->CapacityBlocks = capacity;
  Info->BlockSize = blockSize ? blockSize : kBlockSize;
  Info->BlocksPerPacket = bigBlocks ? 32 : 0;
  Info->StatusBits = MI_FORMATTED | MI_CLOSED | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  Info->FeatureBits = MF_HW_ECC | MF_ABS_SEEKS | MF_SESSIONS;
  // Passes dvd, not CDB_MEDIA_DVD: that flag comes from a drive feature, while dvd needs a
  // structure read from the disc.
  Info->MediaKind = KindByBook(m.Flags, dvd, book);
  return 0;
}
