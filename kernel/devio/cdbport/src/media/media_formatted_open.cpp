// The formatted-media open: media formatted for packet writing whose defects the medium's own
// SIP table manages. Such a medium is presented as formatted rewritable media of the capacity
// left for data once the drive's spare and link areas are taken out.
#include "media/media_open.h"

namespace {

constexpr ULONG kBlockSize = 2048;
constexpr USHORT kPacketBlocks = 32;
constexpr USHORT kFormattedFeatures = MF_HW_ECC | MF_ABS_SEEKS | MF_REL_SEEKS | MF_SESSIONS;
constexpr ULONG kDiscBlank = 0;
// Book types of READ DVD STRUCTURE that are not DVD (HD DVD and its kinds).
constexpr UCHAR kFirstNonDvdBook = 4, kLastNonDvdBook = 6;
// A formatted DVD keeps this much for its own use, and holds at most so much data.
constexpr ULONG kDvdReserved = 6176, kDvdLargest = 2227488;
// A CD in packets: 32 blocks of data in each 39 written, a lead area, and 256 spare blocks in
// every 4608.
constexpr ULONG kPacketWritten = 39, kCdLeadArea = 2080, kSpareRun = 4608, kSpareBlocks = 256;

QRESULT Contradiction() { return QResult(Q_DRIVE_ERROR, 0, CDB_DETAIL_MEDIA_OPEN); }

}  // namespace

ULONG CdbFormattedCapacity(ULONG Capacity, BOOLEAN Dvd, BOOLEAN Recorder) {
  if (Dvd) {
    if (Capacity <= kDvdReserved) return 0;
    const ULONG data = Capacity - kDvdReserved;
    return data < kDvdLargest ? data : kDvdLargest;
  }
  ULONGLONG blocks = Recorder ? Capacity : (ULONGLONG(Capacity) / kPacketWritten + 1) * kPacketBlocks;
  if (blocks <= kCdLeadArea) return 0;
  blocks -= kCdLeadArea;
  const ULONGLONG spare = (blocks / kSpareRun) * kSpareBlocks + (blocks % kSpareRun > kSpareBlocks ? kSpareBlocks : 0);
  if (blocks <= spare) return 0;
  blocks -= spare;
  return blocks > 0xFFFFFFFFull ? 0xFFFFFFFF : ULONG(blocks);
}

QRESULT CdbFormattedOpen(CdbClient* Client, IOREQ* Req, MEDIA_INFO* Info, CdbFormattedOpenResult* Out) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  Out->DiscEnd = 0;
  Out->PlainValid = FALSE;
  ULONG structureBlocks = 0;
  UCHAR book = 0;
  const BOOLEAN dvd = CdbReadDvdStructure(&s, &structureBlocks, &book) == 0 &&
                      (book < kFirstNonDvdBook || book > kLastNonDvdBook);
  const BOOLEAN recorder = s.DeviceClass == DEVCLASS_WORM;

  ULONG capacity = 0;
  BOOLEAN rewritable = FALSE;
  if (recorder) {
    CdbDiscLayout layout;
    QRESULT r = CdbDiscLayoutFor(Client, &layout);
    if (r != 0) return r;
    if (layout.DiscState != kDiscBlank && !dvd) {
      // A written disc in a recorder: what the recorder open makes of it, SIP table or not.
      r = CdbRecorderOpen(Client, Req, Info);
      if (r != 0) return r;
      Out->DiscEnd = m.DiscEnd;
      Out->Plain = *Info;
      Out->PlainValid = TRUE;
      return 0;
    }
    capacity = layout.Capacity;
    Out->DiscEnd = layout.Blank ? layout.DiscEnd : layout.Capacity;
    rewritable = layout.Rewritable;
  } else {
    QRESULT r = CdbReadOnlyOpen(Client, Info);
    if (r != 0) return r;
    Out->Plain = *Info;
    Out->PlainValid = s.DeviceClass == DEVCLASS_CDROM;
    capacity = m.Capacity;
    Out->DiscEnd = capacity;
    const USHORT kind = Info->MediaKind;
    rewritable = (kind & MK_REWRITABLE) || (m.Flags & CDB_MEDIA_RESTRICTED_OVERWRITE);
  }
  const ULONG data = CdbFormattedCapacity(capacity, dvd, recorder);
  if (data == 0) return Contradiction();

  m.Capacity = data;
  m.Readable = TRUE;
  m.Rewritable = rewritable;
  BOOLEAN speedOk = TRUE;
  // A disc whose ATIP cannot be read keeps what its kind says.
  if (rewritable && !dvd && CdbSpeedClassOk(&s, Client->Config.Product, &speedOk) == 0 && !speedOk) rewritable = FALSE;
  m.Writable = rewritable;
  if (dvd) m.Flags |= CDB_MEDIA_DVD;

  const ULONG caps = Info->WriteCaps;
  RtlZeroMemory(Info, sizeof(*Info));
  Info->WriteCaps = caps;
  Info->CapacityBlocks = data;
  Info->BlockSize = kBlockSize;
  Info->BlocksPerPacket = kPacketBlocks;
  Info->Tracks = 1;
  Info->MediaKind = (USHORT)((dvd ? MK_DVD : MK_CD) | MK_REWRITABLE);
  Info->FeatureBits = kFormattedFeatures;
  USHORT status = MI_FORMATTED | MI_CLOSED | MI_EXTENDED_VALID | MI_HIDDEN_DEFECT | MI_HIDDEN_ECC;
  if (m.Writable) status |= MI_FORMATTABLE;
  Info->StatusBits = status;
  return 0;
}
