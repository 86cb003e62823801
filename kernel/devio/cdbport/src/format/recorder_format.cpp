// QFORMAT on recorders: blanking a written rewritable disc and formatting a blank one for
// packet writing, and the formatting step of command-set class 4, which writes its own
// packet-disc descriptor through the pregap.
#include <string.h>

#include "cdb/quirks.h"
#include "media/media_commands.h"
#include "media/media_open.h"

namespace {

constexpr UCHAR kMmc = 3, kClass4 = 4;
constexpr USHORT kQuickEraseApi = 12;
constexpr UCHAR kEraseOptionsPage = 0x2F;
constexpr ULONG kEraseOptionAt = 8 + 2;  // mode data byte: the erase kind
constexpr UCHAR kEraseQuick = 2;
constexpr UCHAR kBlankFull = 0, kBlankMinimal = 1;
constexpr UCHAR kFormatFull = 1, kFormatMrw = 3, kFormatDvdFull = 0;
constexpr ULONG kDriveChosenSize = 0xFFFFFFFF, kDvdEccBlocks = 16;
constexpr UCHAR kInvisibleTrack = 0xFF;
// A CD packet of 32 user blocks takes 39 on the disc (run-in, run-out and link blocks).
constexpr ULONG kPacketUserBlocks = 32, kPacketDiscBlocks = 39;
constexpr UCHAR kTrackAtOnce = 2;

// Older recorders of the QX brand that cannot erase a blank disc quickly.
const char* const kNoQuickEraseModels[] = {"QXW-2100", "QXW-2200", "QXW-4400", "QXW-4410"};

QRESULT Refusal(UCHAR Class, UCHAR Code = Q_BAD_REQUEST) { return QResult(Code, Class, CDB_DETAIL_FORMAT); }

BOOLEAN NoQuickErase(const char* Product) {
  for (const char* model : kNoQuickEraseModels)
    if (!strncmp(Product, model, strlen(model))) return TRUE;
  return FALSE;
}

// A quick erase of a blank disc asks the drive, through its erase options page, to erase
// quickly. Some drives cannot.
QRESULT ChooseQuickErase(CdbClient* Client) {
  CdbCommandState& s = Client->Context.Command;
  if (NoQuickErase(Client->Config.Product)) return Refusal(0);
  const char* v = Client->Config.Vendor;
  if ((v[0] | 0x20) == 'q' && (v[1] | 0x20) == 'x' && (v[2] == 0 || v[2] == ' ')) return Refusal(2);
  UCHAR page[8 + 0x30 + 2];
  ULONG got = 0;
  if (CdbModeSense10(&s, kEraseOptionsPage, page, sizeof(page), &got) != 0 || got <= kEraseOptionAt ||
      got < 8 + 2u + page[9])
    return Refusal(1);
  page[kEraseOptionAt] = kEraseQuick;
  CdbModeSelect10(&s, page + 8, got - 8);
  return Q_SUCCESS;
}

QRESULT BlankAndWait(CdbCommandState& S, UCHAR Type, BOOLEAN Immediate) {
  QRESULT r = CdbBlank(&S, Type, Immediate, 0);
  return r == Q_SUCCESS ? CdbWaitForOperation(&S) : r;
}

// The packet capacity of a blank disc: what its invisible track holds, in whole packets.
QRESULT PacketCapacity(CdbClient* Client, ULONG* Blocks) {
  CdbCommandState& s = Client->Context.Command;
  QRESULT r = CdbWriteParameters(Client, FALSE, kTrackAtOnce);
  if (r != Q_SUCCESS) return r;
  CdbTrackInfo track;
  if ((r = CdbReadTrackInfo(&s, kInvisibleTrack, &track)) != Q_SUCCESS) return r;
  *Blocks = track.Free / kPacketDiscBlocks * kPacketUserBlocks;
  return Q_SUCCESS;
}

QRESULT FormatBlankDisc(CdbClient* Client, USHORT Kind) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  QRESULT r;
  if (Kind == CDB_FORMAT_QUICK_ERASE && s.RecorderClass == kMmc && Client->Config.ApiVersion >= kQuickEraseApi &&
      (r = ChooseQuickErase(Client)) != Q_SUCCESS)
    return r;
  if (Kind != CDB_FORMAT_QUICK && (r = CdbWriteParameters(Client, FALSE, (UCHAR)m.DiscState)) != Q_SUCCESS) return r;
  if (m.Flags & CDB_MEDIA_DVD) {
    // A DVD has no CD packet format: its full format, at the size the drive gives it, in
    // blocks of 16, leaves it written in place.
    r = CdbFormatUnit(&s, kFormatDvdFull, TRUE, kDriveChosenSize, kDvdEccBlocks);
    return r == Q_SUCCESS ? CdbWaitForOperation(&s) : r;
  }
  ULONG blocks = 0, param = 0;
  if (Kind == CDB_FORMAT_QUICK) {
    // The quick format is the Mount Rainier one: a CD-RW takes it in a drive that writes CD-MRW.
    constexpr ULONG kCdMrwWrite = 2;
    ULONG mrw = 0;
    if (!(m.Flags & CDB_MEDIA_RESTRICTED_OVERWRITE) &&
        (CdbFeatureQuery(&s, mmc::kFeatureMrw, kCdMrwWrite, &mrw) != Q_SUCCESS || !mrw))
      return Refusal(3);
    if ((r = CdbReadFormatCapacities(&s, 2, &blocks, &param)) != Q_SUCCESS) return r;
  } else if (m.Flags & CDB_MEDIA_PACKETS_IN_PLACE) {
    // Formatted in packets already: it has no invisible track to measure, and the open
    // counted what its packets hold.
    blocks = m.Capacity;
  } else if ((r = PacketCapacity(Client, &blocks)) != Q_SUCCESS) {
    return r;
  }
  if (blocks == 0) return Refusal(2, Q_INVALID_MEDIA);
  if ((r = CdbWriteParameters(Client, TRUE, (UCHAR)m.DiscState)) != Q_SUCCESS) return r;
  r = CdbFormatUnit(&s, Kind == CDB_FORMAT_QUICK ? kFormatMrw : kFormatFull, TRUE, blocks, kPacketUserBlocks);
  return r == Q_SUCCESS ? CdbWaitForOperation(&s) : r;
}

// Class 4 formats with a track of fixed packets whose pregap declares the packet size.
QRESULT FormatClass4(CdbClient* Client, USHORT Kind) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  constexpr ULONG kPregap = 150, kDescriptorAt = 5, kLastPregapBlock = 8;
  QRESULT r;
  if ((r = CdbVendorB3(&s, (ULONG)-(LONG)kPregap, kPregap)) != Q_SUCCESS) return r;
  const UCHAR session = CdbClass4Session(m);
  if ((r = CdbVendorC2Flag(&s, FALSE, session)) != Q_SUCCESS) return r;
  if ((r = CdbVendorB3(&s, 0, m.Capacity + kLastPregapBlock)) != Q_SUCCESS) return r;

  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 2048, CDB_POOL_TAG));
  if (block == nullptr) return QResult(Q_OUT_OF_RESOURCE, 0, CDB_DETAIL_FORMAT);
  RtlZeroMemory(block, 2048);
  static const UCHAR kHeader[] = {'T', 'D', 'I', 1, 'P', 1};
  RtlCopyMemory(block, kHeader, sizeof(kHeader));
  block[6] = (UCHAR)(Kind >> 16), block[7] = (UCHAR)(Kind >> 8), block[8] = (UCHAR)Kind;
  block[9] = 0x90;
  block[10] = block[11] = block[12] = 0xFF;
  r = CdbVendorEC(&s, FALSE);
  if (r == Q_SUCCESS) {
    UCHAR page[64];
    ULONG got = 0;
    r = CdbModeSense6(&s, 0x22, page, sizeof(page), &got);
    if (r == Q_SUCCESS && got > 16) {
      page[16] = 0;
      page[4] = 1;
      r = CdbModeSelect6(&s, page, got, TRUE);
    }
  }
  for (LONG at = -(LONG)(kPregap - kDescriptorAt); r == Q_SUCCESS && at <= -(LONG)kLastPregapBlock; ++at) {
    r = CdbWriteBlocks(&s, block, (ULONG)at, 1, FALSE);
    RtlZeroMemory(block, 2048);
  }
  ExFreePoolWithTag(block, CDB_POOL_TAG);
  if (r != Q_SUCCESS) return r;
  if (s.Quirks & CDB_QUIRK_FLUSH_BY_EMPTY_WRITE) return CdbWriteBlocks(&s, nullptr, 0, 0, FALSE);
  return CdbSynchronizeCache(&s, FALSE);
}

}  // namespace

QRESULT CdbRecorderFormat(CdbClient* Client, IOREQ* Req, PVOID, ULONG) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const USHORT kind = (USHORT)Req->CommandValue;
  // Only a rewritable disc can be formatted or erased; saying so beats claiming it was done.
  if (!m.Rewritable) return Refusal(2, Q_INVALID_MEDIA);

  QRESULT r;
  BOOLEAN erased = FALSE;
  if (s.RecorderClass == kClass4) {
    if (m.DiscState != 0 && (r = BlankAndWait(s, kBlankFull, TRUE)) != Q_SUCCESS) return r;
    r = FormatClass4(Client, kind);
  } else if (m.DiscState == 0) {
    r = FormatBlankDisc(Client, kind);
  } else {
    // A written disc is erased: all of it, or only its table of contents for a quick erase.
    const UCHAR type = kind == CDB_FORMAT_QUICK_ERASE ? kBlankMinimal : kBlankFull;
    r = BlankAndWait(s, type, (s.Quirks & CDB_QUIRK_NO_IMMEDIATE_CLOSE) == 0);
    erased = TRUE;
  }
  if (r != Q_SUCCESS) return r;

  m.Position = m.NextWritable = m.LastSessionStart = 0;
  m.Reserve = FALSE;
  m.Sessions = 1;
  if (erased) m.DiscState = 0;
  if (kind == CDB_FORMAT_QUICK) m.Flags |= CDB_MEDIA_RANDOM_WRITABLE;
  else m.Flags &= ~CDB_MEDIA_RANDOM_WRITABLE;
  // A blank CD the drive formatted in fixed packets is written in place from now on.
  const BOOLEAN packets = !erased && kind != CDB_FORMAT_QUICK && s.RecorderClass == kMmc && !(m.Flags & CDB_MEDIA_DVD);
  if (packets) m.Flags |= CDB_MEDIA_PACKETS_IN_PLACE;
  else m.Flags &= ~CDB_MEDIA_PACKETS_IN_PLACE;
  return Q_SUCCESS;
}
