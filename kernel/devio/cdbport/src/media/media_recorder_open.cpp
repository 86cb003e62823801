// The recorder open: a disc written sequentially, session by session. Finds the disc's layout,
// what may be read and written on it, sets the write speed and fills MEDIA_INFO.
#include "cdb/quirks.h"
#include "requests/handler_routes.h"
#include "filter/srb_platform.h"
#include "media/media_open.h"

namespace {

constexpr ULONG kMmcCommandSet = 3;
constexpr UCHAR kCommandSetClass1 = 1, kCommandSetClass2 = 2, kCommandSetClass4 = 4;
constexpr QRESULT kClass2NoMedia = QResult(Q_NO_MEDIA, 1, CDB_DETAIL_MEDIA_OPEN);
constexpr int kStartTries = 3;
constexpr ULONG kBlockSize = 2048;
constexpr ULONG kQuirkNoSessions = 0x8000;
constexpr ULONG kDiscBlank = 0, kDiscAppendable = 1, kDiscClosed = 2, kDiscUnusable = 3;
constexpr ULONG kBlocksPerWriteSpaceUnit = 512;

// Profiles a recorder reads but never writes.
BOOLEAN ReadOnlyProfile(USHORT Profile) {
  return Profile == mmc::kProfileDvdRom || Profile == mmc::kProfileDvdRDlJump || Profile == mmc::kProfileBdRom ||
         Profile == mmc::kProfileHdDvdRom;
}

// Loads or starts a drive that is not ready to be opened yet; each at most three times. A
// class 2 drive answers INVALID_COMMAND when it holds no disc.
QRESULT ReadyTheDrive(CdbCommandState* S, BOOLEAN NoAutoStart) {
  QRESULT r = CdbTestUnitReady(S);
  if (S->RecorderClass == kCommandSetClass2 && QCode(r) == Q_INVALID_COMMAND) return kClass2NoMedia;
  for (int i = 0; i < kStartTries && r != 0; ++i) {
    if (QCode(r) == Q_NO_MEDIA && !NoAutoStart) CdbStartStopUnit(S, FALSE, TRUE, TRUE);
    else if (QCode(r) == Q_INVALID_COMMAND) CdbStartStopUnit(S, FALSE, FALSE, TRUE);
    else break;
    r = CdbTestUnitReady(S);
  }
  // A class 1 drive that lost a write run waits for its recovery command first.
  constexpr UCHAR kRecoveryPending = 0xD0;
  if (r != 0 && S->RecorderClass == kCommandSetClass1 && (S->ExtendedDetail >> 8) == kRecoveryPending)
    CdbVendorEC(S, FALSE);
  else if (r != 0 && QCode(r) != Q_BAD_BLOCK)
    return r;
  return CdbTestUnitReady(S);
}

// Ignores what a probe read of an unwritten or unreadable disc answers.
BOOLEAN ProbeReadFailureIgnored(USHORT R) {
  const UCHAR c = QCode(R);
  return c == Q_BAD_BLOCK || c == Q_BLANK_BLOCK || c == Q_SEEK_ERROR || c == Q_INVALID_COMMAND;
}

// Drive settings some recorders need before their disc is read: the write cache on, the speed
// probe of drives that stall on their first read, the class 4 drive's write page taken anew.
QRESULT PrepareDrive(CdbCommandState* S) {
  if (S->RecorderClass == kCommandSetClass2) CdbSwitchWriteCacheOn(S, TRUE, nullptr);
  if (S->Quirks & CDB_QUIRK_WRITE_CACHE_AT_OPEN) CdbSwitchWriteCacheOn(S, FALSE, nullptr);
  if (S->Quirks & CDB_QUIRK_SPEED_PROBE_AT_OPEN) {
    constexpr USHORT kProbeSpeed = 353;
    CdbSetCdSpeed(S, kProbeSpeed, kProbeSpeed);
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kBlockSize, CDB_POOL_TAG));
    if (!block) return QResult(Q_OUT_OF_RESOURCE, 0, CDB_DETAIL_MEDIA_OPEN);
    const ULONG blockSize = S->BlockSize;
    S->BlockSize = kBlockSize;
    const USHORT r = CdbRead10(S, block, 0, 1, FALSE);
    S->BlockSize = blockSize;
    ExFreePoolWithTag(block, CDB_POOL_TAG);
    if (r != 0 && !ProbeReadFailureIgnored(r)) return r;
  }
  if (S->RecorderClass == kCommandSetClass4) {
    UCHAR page[16];
    ULONG got = 0;
    constexpr UCHAR kClass4WritePage = 0x21;
    if (CdbModeSense6(S, kClass4WritePage, page, sizeof(page), &got) == 0) CdbModeSelect6(S, page, got, TRUE);
  }
  return 0;
}

// Write speed of the drive: as fast as the medium allows, limited by what page 0x2A says the
// drive writes best.
VOID SetWriteSpeed(CdbCommandState* S) {
  UCHAR page[8 + 40];
  ULONG got = 0;
  if (CdbModeSense10(S, 0x2A, page, sizeof(page), &got) != 0) return;
  constexpr ULONG kSpeedAt = 8 + 38, kMaxReadAt = 8 + 26;
  const USHORT value = got >= kSpeedAt + 2 ? (USHORT)((page[kSpeedAt] << 8) | page[kSpeedAt + 1]) : 0;
  USHORT speed = 0xFFFF;
  if (value == 0x1000) speed = 353;
  else if (value == 0x2000) speed = got > kMaxReadAt && page[kMaxReadAt] < 8 ? 706 : 1411;
  CdbSetCdSpeed(S, 0xFFFF, speed);
}

// The capacity of a rewritable CD as the client will write it: whole 16-block units on a
// double-density disc; with the packet options, what the disc holds once written in 32-block
// packets (39 blocks written for each), as the drive's formatted capacities give it or as
// computed.
VOID RewritableCdCapacity(CdbCommandState* S, CdbMediaState* M, USHORT Options) {
  constexpr ULONG kDdcdUnit = 16, kPacketData = 32, kPacketWritten = 39;
  constexpr USHORT kOptionPacketCapacity = 0x2000;
  static const UCHAR kFormatTypes[] = {3, 2};  // fixed packets, then Mount Rainier
  if (M->Flags & CDB_MEDIA_DDCD) M->Capacity -= M->Capacity % kDdcdUnit;
  if ((Options & PROPRIETARY_MODE) && M->DiscState == kDiscBlank) {
    // The disc is written in packets from its start: appendable from the first one on.
    M->Capacity = M->Capacity / kPacketWritten * kPacketData;
    M->DiscState = kDiscAppendable;
  } else if (Options & (COMPATIBLE_MODE | kOptionPacketCapacity)) {
    ULONG blocks = 0, param = 0;
    for (UCHAR type : kFormatTypes)
      if (blocks == 0 && (CdbReadFormatCapacities(S, type, &blocks, &param) != 0 || blocks > M->Capacity)) blocks = 0;
    M->Capacity = blocks ? blocks : M->Capacity / kPacketWritten * kPacketData;
  }
}

// A last session left open with a fixed-packet track: the medium is written in packets.
VOID NoteIncrementalTrack(CdbCommandState* S, CdbMediaState* M) {
  CdbDiscInfo disc;
  constexpr UCHAR kSessionComplete = 3;
  if (CdbReadDiscInfo(S, &disc) != 0 || disc.LastSessionState == kSessionComplete) return;
  CdbTrackInfo track;
  if (disc.LastTrackInLastSession > 0xFF || CdbReadTrackInfo(S, (UCHAR)disc.LastTrackInLastSession, &track) != 0) return;
  if (track.FixedPacket) M->Flags |= CDB_MEDIA_INCREMENTAL;
}

// A CD-RW formatted in fixed packets: its one track is complete, so the disc reads as closed,
// yet the drive overwrites it in place packet by packet (restricted overwrite current). It is
// written from its start as a disc in state 0 is, and read as well. *End gets where its track
// ends: a fixed-packet track's addresses count user blocks only (the link blocks of each
// packet have none) and its run-out lies past its end, so no lead-out margin comes off it.
BOOLEAN FormattedInFixedPackets(CdbCommandState* S, ULONG* End) {
  constexpr UCHAR kFirstTrack = 1;
  ULONG current = 0;
  if (CdbFeatureQuery(S, mmc::kFeatureRestrictedOverwrite, 0, &current) != 0 || !current) return FALSE;
  CdbTrackInfo track;
  if (CdbReadTrackInfo(S, kFirstTrack, &track) != 0 || !track.FixedPacket) return FALSE;
  const ULONGLONG end = (ULONGLONG)track.Start + track.Size;
  if (end == 0 || end > 0xFFFFFFFFull) return FALSE;
  *End = (ULONG)end;
  return TRUE;
}

USHORT MediaKind(const CdbMediaState& M, USHORT Profile) {
  USHORT kind = 0;
  if (M.Flags & CDB_MEDIA_BD) kind = MK_BD | MK_WRITE_ONCE;
  else if (M.Flags & CDB_MEDIA_HDDVD) kind = MK_HDDVD | MK_WRITE_ONCE | (M.Flags & CDB_MEDIA_HDDVD_DUAL_LAYER ? MK_DL : 0);
  else if (M.Flags & CDB_MEDIA_DVD) {
    kind = MK_DVD;
    if (M.Flags & CDB_MEDIA_PLUS_R) kind |= MK_PLUS_R | MK_WRITE_ONCE;
    if (M.Flags & CDB_MEDIA_DUAL_LAYER) kind |= MK_WRITE_ONCE | MK_DL;
  } else if (M.Flags & CDB_MEDIA_DDCD) kind = MK_DDCD;
  else kind = MK_CD;
  if (M.Rewritable) kind = (USHORT)((kind & ~MK_WRITE_ONCE) | MK_REWRITABLE);
  else if ((kind & (MK_CD | MK_DVD)) && Profile != mmc::kProfileCdRw) kind |= MK_WRITE_ONCE;
  return kind;
}

VOID FillInfo(CdbClient* Client, const CdbDiscLayout& L, USHORT Profile, MEDIA_INFO* Info) {
  CdbMediaState& m = Client->Context.Media;
  const CdbCommandState& s = Client->Context.Command;
  Info->BlockSize = kBlockSize;
  if ((m.Flags & (CDB_MEDIA_BD | CDB_MEDIA_HDDVD)) || m.DiscState == kDiscBlank) Info->BlocksPerPacket = 32;
  else if (m.Flags & CDB_MEDIA_DVD) Info->BlocksPerPacket = 16;

  ULONG capacity = m.Capacity;
  if (Client->WriteSpaceBytes != 0) {
    // The configured write space (kilobytes) counts in units of 512 blocks.
    const ULONG start = m.DiscState == kDiscBlank ? 0 : m.NextWritable;
    const ULONGLONG cap = (ULONGLONG)start + (ULONGLONG)(Client->WriteSpaceBytes / 1024) * kBlocksPerWriteSpaceUnit;
    if (cap < capacity) capacity = (ULONG)cap;
  }
  Info->CapacityBlocks = capacity;

  USHORT status = MI_EXTENDED_VALID | MI_HIDDEN_ECC | MI_FORMATTED;
  if (m.Changed) status |= MI_CHANGED;
  m.Changed = FALSE;
  if (m.Writable) status |= MI_WRITEABLE;
  if (m.Rewritable && m.Writable) status |= MI_FORMATTABLE;
  if (!(m.TrackMode == 2 || (m.Writable && L.Sessions == 0))) status |= MI_CLOSED;
  if (!m.Readable) status |= MI_UNREADABLE;
  if (m.Rewritable) status |= m.DiscState == kDiscBlank ? MI_REWRITES : MI_OVERWRT_ERASE;
  if (m.Flags & CDB_MEDIA_RANDOM_WRITABLE) status |= MI_HIDDEN_DEFECT;
  // A write-once disc is written only at its end, blank or not; a blank rewritable one is
  // written in place once formatted.
  if (m.DiscState != kDiscBlank || !m.Rewritable) status |= MI_EOD;
  Info->StatusBits = status;

  USHORT features = MF_HW_ECC | MF_ABS_SEEKS | MF_REL_SEEKS;
  if (m.Rewritable && s.RecorderClass == kMmcCommandSet && Client->Config.ApiVersion >= 12) features |= MF_MULTI_FORMAT;
  if (m.DiscState != kDiscBlank) features |= MF_REVERSE_SEEKS;
  if (!(s.Quirks & kQuirkNoSessions)) features |= MF_SESSIONS;
  if (L.SessionAtOnce) features |= MF_SAO;
  Info->FeatureBits = features;
  Info->DiscId = L.DiscId;
  Info->Sessions = (UCHAR)(L.Sessions > 0xFF ? 0xFF : L.Sessions);
  Info->MediaKind = MediaKind(m, Profile);
}

}  // namespace

QRESULT CdbRecorderOpen(CdbClient* Client, IOREQ* Req, MEDIA_INFO* Info) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  m.WriteOpen = FALSE;
  m.Paced = TRUE;
  m.Reserve = TRUE;
  m.TrackReserved = FALSE;
  m.DiscState = kDiscAppendable;
  QRESULT r = ReadyTheDrive(&s, (Req->Options & NO_AUTO_START) != 0);
  if (r != 0 && QCode(r) != Q_BAD_BLOCK) return r;  // BAD_BLOCK: a blank disc
  if (r == 0) {
    r = PrepareDrive(&s);
    if (r != 0) return r;
  }
  const BOOLEAN mmc = s.RecorderClass == 0 || s.RecorderClass == kMmcCommandSet;

  ULONG profile = 0;
  if (mmc) CdbFeatureQuery(&s, mmc::kFeatureProfileList, 0, &profile);
  if (ReadOnlyProfile((USHORT)profile)) return CdbReadOnlyOpen(Client, Info);

  CdbDiscLayout layout;
  r = CdbDiscLayoutFor(Client, &layout);
  if (r == 0) {
    CdbKeepLayout(&m, layout);
    m.Rewritable = layout.Rewritable || profile == mmc::kProfileCdRw;
  } else if (QCode(r) == Q_BAD_BLOCK || QCode(r) == Q_BLANK_BLOCK || QCode(r) == Q_SEEK_ERROR ||
             QCode(r) == Q_INVALID_COMMAND || QCode(r) == Q_DRIVE_ERROR || QCode(r) == Q_INVALID_MEDIA) {
    // A disc whose layout cannot be read is neither read nor written: it is reported as
    // unreadable instead of as a blank disc the first write would destroy.
    RtlZeroMemory(&layout, sizeof(layout));
    m.DiscState = kDiscUnusable;
    m.Capacity = 0;
    m.Rewritable = profile == mmc::kProfileCdRw;
  } else {
    return r;
  }
  m.Readable = m.DiscState == kDiscAppendable || m.DiscState == kDiscClosed;
  ULONG packetEnd = 0;
  const BOOLEAN packetFormatted = s.RecorderClass == kMmcCommandSet && profile == mmc::kProfileCdRw &&
                                  m.DiscState == kDiscClosed && FormattedInFixedPackets(&s, &packetEnd);
  if (packetFormatted) {
    m.DiscState = kDiscBlank;
    m.Flags |= CDB_MEDIA_PACKETS_IN_PLACE;
    // It ends where its track does, as the drive's capacity says; whole packets only.
    m.Capacity = packetEnd - packetEnd % CDB_FIXED_PACKET_BLOCKS;
  }
  m.Writable = m.DiscState == kDiscBlank || (m.DiscState == kDiscAppendable && m.Reserve);

  if (s.RecorderClass == kMmcCommandSet && !(m.Flags & CDB_MEDIA_RESTRICTED_OVERWRITE)) SetWriteSpeed(&s);
  if (s.RecorderClass == kMmcCommandSet && m.Rewritable && !(m.Flags & CDB_MEDIA_DVD) && !packetFormatted)
    RewritableCdCapacity(&s, &m, Req->Options);
  BOOLEAN speedOk = TRUE;
  // A disc whose ATIP cannot be read keeps what the layout said.
  if (m.Rewritable && !(m.Flags & CDB_MEDIA_DVD) && m.Writable &&
      CdbSpeedClassOk(&s, Client->Config.Product, &speedOk) == 0 && !speedOk)
    m.Writable = FALSE;
  if (m.DiscState == kDiscAppendable && s.RecorderClass == kMmcCommandSet) NoteIncrementalTrack(&s, &m);
  FillInfo(Client, layout, (USHORT)profile, Info);
  return 0;
}
