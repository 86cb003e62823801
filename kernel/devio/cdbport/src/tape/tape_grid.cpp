// Segment-organised (grid) cartridges: the grid of mode page 0x2B read into MEDIA_INFO at open,
// written back by QREOPENMEDIA, and the format code and format preparation the open's
// compatibility options ask for.
#include "tape/tape_engine.h"

namespace {

// Grid page (0x2B) bytes of the mode data.
constexpr ULONG kFormatCodeAt = 14, kBlocksPerSegmentAt = 17, kSegmentsAt = 18, kSegmentGapAt = 20, kTracksAt = 21,
                kSectorsAt = 22, kCylindersAt = 23, kHeadsAt = 24, kGridControlAt = 27;
// Code written to ask for the proprietary format. SetFormatCode also falls back to it.
constexpr UCHAR kProprietaryFormat = 255;
// The mask clears bits 1 to 3 of the control byte and the set value turns on bit 4, so 0x0F
// becomes 0x11.
constexpr UCHAR kPrepareKeep = 0xF1, kPrepareSet = 0x10;
// Page 0x36 bytes 14 to 17 name the host to drives with one block per segment.
constexpr ULONG kHostNameAt = 14;
const char kHostName[4] = {'K', 'A', 'P', 'I'};
// The one model that records more than one format.
const char kMultiFormatProduct[] = "TD-A3220";

struct FormatCapacity {
  UCHAR Code;
  ULONG MB;
};
const FormatCapacity kFormatCapacities[] = {{0x16, 255}, {0x2C, 500}, {0x40, 15000}, {0x43, 5300}};
constexpr UCHAR kShortTrackFormat = 0x0F;
constexpr USHORT kShortTrackLimit = 28;
constexpr ULONG kShortTracksMB = 120, kLongTracksMB = 200;

// Format 0x0F is sized by its track count: 28 tracks give 120 MB, 29 give 200 MB. The other codes
// come from the table, and an unlisted code gives 0.
ULONG CapacityOf(UCHAR Code, USHORT Tracks) {
  if (Code == kShortTrackFormat) return Tracks <= kShortTrackLimit ? kShortTracksMB : kLongTracksMB;
  for (const FormatCapacity& f : kFormatCapacities)
    if (f.Code == Code) return f.MB;
  return 0;
}

QRESULT SenseGrid(CdbClient* Client, UCHAR* M) {
  ULONG got;
  return CdbModeSense6(&Cmd(Client), 0x2B, M, kTapeModeDataSize, &got);
}
// Sends the whole buffer, so callers fill it with SenseGrid first and the bytes they leave alone
// go back as read.
QRESULT SelectGrid(CdbClient* Client, const UCHAR* M) { return CdbModeSelect6(&Cmd(Client), M, kTapeModeDataSize, TRUE); }

// Selects code 255 first and stops there for the proprietary format. Otherwise it reads back the
// code the drive now reports and selects one less: 0x44 read back leads to 0x43.
QRESULT SetFormatCode(CdbClient* Client, BOOLEAN Proprietary) {
  UCHAR m[kTapeModeDataSize];
  QRESULT r = SenseGrid(Client, m);
  if (!Succeeded(r)) return r;
  m[kFormatCodeAt] = kProprietaryFormat;
  r = SelectGrid(Client, m);
  if (!Succeeded(r) || Proprietary) return r;
  // The drive takes the format just below the proprietary one; it answers 0 where it has none.
  r = SenseGrid(Client, m);
  if (!Succeeded(r)) return r;
  m[kFormatCodeAt] = UCHAR(m[kFormatCodeAt] - 1);
  r = SelectGrid(Client, m);
  if (!Succeeded(r)) return r;
  r = SenseGrid(Client, m);
  if (!Succeeded(r) || m[kFormatCodeAt] != 0) return r;
  m[kFormatCodeAt] = kProprietaryFormat;
  return SelectGrid(Client, m);
}

// The control bits must be in place before the erase, because they decide what it does. The erase
// returns at once, hence the wait before the grid is read again.
QRESULT PrepareFormat(CdbClient* Client) {
  QRESULT r = CdbTapeGridFormatBits(Client, kPrepareKeep, kPrepareSet);
  if (Succeeded(r)) r = CdbErase(&Cmd(Client), TRUE, FALSE);
  if (Succeeded(r)) r = CdbWaitReady(&Cmd(Client), 0, 0);
  return r;
}

// Best effort: a refusal of either command is dropped and does not fail the open.
VOID NameHost(CdbClient* Client) {
  UCHAR m[kTapeModeDataSize];
  ULONG got;
  if (!Succeeded(CdbModeSense6(&Cmd(Client), 0x36, m, sizeof(m), &got))) return;
  for (ULONG i = 0; i < sizeof(kHostName); ++i) m[kHostNameAt + i] = UCHAR(kHostName[i]);
  CdbModeSelect6(&Cmd(Client), m, sizeof(m), TRUE);
}

UCHAR AtLeastOne(UCHAR V) { return V ? V : 1; }

}  // namespace

QRESULT CdbTapeGridFormatBits(CdbClient* Client, UCHAR KeepMask, UCHAR SetBits) {
  UCHAR m[kTapeModeDataSize];
  QRESULT r = SenseGrid(Client, m);
  if (!Succeeded(r)) return r;
  m[kGridControlAt] = UCHAR((m[kGridControlAt] & KeepMask) | SetBits);
  return SelectGrid(Client, m);
}

// Any format change comes first, so that the grid reported in Info is the one the cartridge has
// afterwards.
QRESULT CdbTapeGeometry(CdbClient* Client, USHORT Options, MEDIA_INFO* Info) {
  const bool compatibility = Options & (COMPATIBLE_MODE | PROPRIETARY_MODE);
  if (compatibility) {
    QRESULT r = SetFormatCode(Client, (Options & PROPRIETARY_MODE) != 0);
    if (Succeeded(r)) r = PrepareFormat(Client);
    if (!Succeeded(r)) return r;
  }
  UCHAR m[kTapeModeDataSize];
  QRESULT r = SenseGrid(Client, m);
  if (!Succeeded(r)) return r;
  // Raising 0 to 1 here keeps the division for perHead below defined.
  Info->BlocksPerPacket = AtLeastOne(m[kBlocksPerSegmentAt]);
  const USHORT segments = Be16At(m + kSegmentsAt);
  Info->Segments = segments ? segments : 1;
  UCHAR tracks = m[kTracksAt];
  // The client's own track count counts only when this open has just prepared the format.
  if (compatibility && Client->TapeTracks != 0) tracks = UCHAR(Client->TapeTracks);
  Info->Tracks = AtLeastOne(tracks);
  Info->Sectors = AtLeastOne(m[kSectorsAt]);
  // The page holds the number of cylinders less one; CdbTapeSetGeometry subtracts it again.
  Info->Cylinders = UCHAR(m[kCylindersAt] + 1);
  // Counted in segments, not blocks. Both factors are at least 1, so the subtraction in the head
  // count cannot wrap.
  Info->CapacityBlocks = ULONG(Info->Tracks) * Info->Segments;
  Info->StatusBits |= m[kFormatCodeAt] ? MI_FORMATTED : MI_UNREADABLE;
  if (CdbProductIs(Client, kMultiFormatProduct)) Info->FeatureBits |= MF_MULTI_FORMAT;
  Info->CapacityMB = CapacityOf(m[kFormatCodeAt], Info->Tracks);
  // Segments under one head. With 10 cylinders, 128 sectors and 32 blocks per segment that is 40,
  // so 1904 segments round up to 48 heads.
  const ULONG perHead = ULONG(Info->Cylinders) * Info->Sectors / Info->BlocksPerPacket;
  if (perHead > 1) Info->Heads = UCHAR((Info->CapacityBlocks - 1) / perHead + 1);
  if (Info->BlocksPerPacket == 1) NameHost(Client);
  return Q_SUCCESS;
}

// The stored grid changes only after the drive has accepted the page, so a failed select leaves
// the old one for later seeks and retension.
QRESULT CdbTapeSetGeometry(CdbClient* Client, const MEDIA_INFO* Info) {
  CdbTapeState& t = Tape(Client);
  if (!GridDrive(Client) || t.Grid.BlocksPerSegment == 1) return Q_SUCCESS;
  if (Info->Sectors == 0 || Info->Cylinders == 0 || Info->BlocksPerPacket == 0 || Info->Segments == 0 || Info->Tracks == 0) {
    // Cylinders go above the low byte and sectors into it: 5 cylinders and 0 sectors give 1280.
    Client->ExtendedDetail = ULONG(Info->Cylinders) * 256 + Info->Sectors;
    return QR_TAPE_GRID_INCOMPLETE;
  }
  UCHAR m[kTapeModeDataSize];
  QRESULT r = SenseGrid(Client, m);
  if (!Succeeded(r)) return r;
  m[kBlocksPerSegmentAt] = UCHAR(Info->BlocksPerPacket);
  // The segment count is stored high byte first, as Be16At reads it.
  m[kSegmentsAt] = UCHAR(Info->Segments >> 8);
  m[kSegmentsAt + 1] = UCHAR(Info->Segments);
  m[kSegmentGapAt] = 0;
  m[kTracksAt] = Info->Tracks;
  m[kSectorsAt] = Info->Sectors;
  m[kCylindersAt] = UCHAR(Info->Cylinders - 1);
  m[kHeadsAt] = UCHAR(Info->Heads - 1);
  r = SelectGrid(Client, m);
  if (!Succeeded(r)) return r;
  CdbTapeGridFromInfo(&t.Grid, *Info);
  return Q_SUCCESS;
}

VOID CdbTapeGridFromInfo(CdbTapeGrid* Grid, const MEDIA_INFO& Info) {
  Grid->BlocksPerSegment = Info.BlocksPerPacket;
  Grid->SegmentsPerTrack = Info.Segments;
  Grid->Tracks = Info.Tracks;
  Grid->Sectors = Info.Sectors;
  Grid->Cylinders = Info.Cylinders;
  Grid->Heads = Info.Heads;
}

// Sets the grid fields alone, so the caller initialises the rest of Info. Retension uses this to
// write the stored grid back to the drive after reloading.
VOID CdbTapeGridToInfo(const CdbTapeGrid& Grid, MEDIA_INFO* Info) {
  Info->BlocksPerPacket = Grid.BlocksPerSegment;
  Info->Segments = Grid.SegmentsPerTrack;
  Info->Tracks = UCHAR(Grid.Tracks);
  Info->Sectors = Grid.Sectors;
  Info->Cylinders = Grid.Cylinders;
  Info->Heads = Grid.Heads;
}
