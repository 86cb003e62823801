// QOPENMEDIA and QREOPENMEDIA for recorders, CD-ROM and optical drives: wake the drive, learn
// what it can do and what medium it holds, then open the medium the way its kind is written.
#include "cdb/quirks.h"
#include "requests/handler_routes.h"
#include "media/media_open.h"
#include "sip/sip_table.h"

namespace {

constexpr UCHAR kCapabilitiesWriteBitsAt = 8 + 3;
constexpr ULONG kMmcCommandSet = 3;
// A class-4 drive with quirk bits outside these is a vendor recorder the profile probe would
// only confuse.
constexpr ULONG kQuirksProbeAllows = 0x0DA05002;

// Capabilities page byte 3: what the drive writes.
const struct {
  UCHAR Bit;
  ULONG Cap;
} kPageWriteBits[] = {{0x01, WC_CDR}, {0x02, WC_CDRW}, {0x10, WC_DVDR}, {0x20, WC_DVDRAM}};

// Features whose write bit says the drive writes a kind of medium.
const struct {
  USHORT Feature;
  ULONG Kind;
  ULONG Cap;
} kFeatureWriteBits[] = {
    {mmc::kFeatureMrw, 2, WC_MRW},        {mmc::kFeatureDvdPlusRw, 2, WC_DVDPRW},        {mmc::kFeatureDvdPlusR, 2, WC_DVDPR},
    {mmc::kFeatureDvdPlusRDualLayer, 2, WC_DVDPR_DL},   {mmc::kFeatureDvdPlusRwDualLayer, 2, WC_DVDPRW_DL},     {mmc::kFeatureDvdMinusWrite, 0, WC_DVDR},
    {mmc::kFeatureDvdMinusWrite, 4, WC_DVDR},       {mmc::kFeatureDvdMinusWrite, 64, WC_DVDR_DL},      {mmc::kFeatureBdWrite, 0, WC_BD1 | WC_BD2},
    {mmc::kFeatureHdDvdWrite, 2, WC_HDDVDR},     {mmc::kFeatureHdDvdWrite, 4, WC_HDDVDRW},
};
constexpr ULONG kCanWrite = 1;  // CdbFeatureCaps: the write bit is set

ULONG WriteCaps(CdbCommandState* S, const UCHAR* Page, ULONG Got, BOOLEAN AskFeatures) {
  ULONG caps = 0;
  const UCHAR writes = Got > kCapabilitiesWriteBitsAt ? Page[kCapabilitiesWriteBitsAt] : 0;
  for (const auto& b : kPageWriteBits)
    if (writes & b.Bit) caps |= b.Cap;
  if (!AskFeatures) return caps;
  for (const auto& f : kFeatureWriteBits) {
    ULONG mask = 0;
    // A drive that refuses a query just lacks the feature; the open does not fail on it.
    if (CdbFeatureCaps(S, f.Feature, f.Kind, &mask) == 0 && (mask & kCanWrite)) caps |= f.Cap;
  }
  return caps;
}

BOOLEAN OpticalClass(UCHAR WorkingClass) {
  return WorkingClass == DEVCLASS_RWOPTICAL || WorkingClass == DEVCLASS_DISK;
}

// Media that a SIP table may manage: formatted packet media of recorders, CD-ROM drives and
// optical drives. BD, HD DVD and media the drive writes in packets itself have none.
BOOLEAN MayBeSipManaged(UCHAR WorkingClass, ULONG Flags) {
  constexpr ULONG kNeverSip = CDB_MEDIA_BD | CDB_MEDIA_HDDVD | CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET | CDB_MEDIA_INCREMENTAL;
  const BOOLEAN classMayBe =
      WorkingClass == DEVCLASS_WORM || WorkingClass == DEVCLASS_CDROM || WorkingClass == DEVCLASS_RWOPTICAL;
  return classMayBe && !(Flags & kNeverSip);
}

// Tries the formatted-media open and the SIP table behind it. TRUE when Info holds the
// medium's record: the formatted one of a SIP-managed medium, or the record of the open the
// medium would get anyway, which the attempt already ran. Otherwise everything the attempt
// changed is undone and the medium opens by its class; a failed attempt is no failure.
BOOLEAN OpenedAsSipManaged(CdbClient* Client, IOREQ* Req, MEDIA_INFO* Info) {
  CdbMediaState& m = Client->Context.Media;
  const ULONG flags = m.Flags;
  const BOOLEAN changed = m.Changed;
  const MEDIA_INFO before = *Info;
  CdbFormattedOpenResult attempt;
  MEDIA_INFO formatted = before;
  QRESULT r = CdbFormattedOpen(Client, Req, &formatted, &attempt);
  if (r == 0 && CdbReadSipTable(&Client->Context.Command, &m, attempt.DiscEnd) == 0) {
    *Info = formatted;
    return TRUE;
  }
  CdbFreeSipList(&m);
  m.Flags &= ~(CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET);
  if (r == 0 && attempt.PlainValid) {
    *Info = attempt.Plain;
    return TRUE;
  }
  m.Flags = flags;
  m.Changed = changed;
  *Info = before;
  return FALSE;
}

}  // namespace

QRESULT CdbOpenMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  if (Data == nullptr || Length < sizeof(MEDIA_INFO)) return Q_BAD_REQUEST;
  MEDIA_INFO info;
  RtlZeroMemory(&info, sizeof(info));

  QRESULT r = CdbWakeDrive(&s, (Req->Options & NO_AUTO_START) != 0, &m.StartState);
  if (r != 0) return r;
  CdbNoticeMediumChange(Client);  // a change the wake met is this medium's news
  m.Flags = 0;
  m.OpenOptions = Req->Options;
  CdbFreeSipList(&m);  // whatever the last medium had; this one's is read below

  // A recorder's optical class was the probe's answer for the medium it held last: the medium
  // now in it is probed afresh, not opened as an optical drive's own.
  if (Client->Config.DeviceClass == DEVCLASS_WORM && OpticalClass(s.DeviceClass)) s.DeviceClass = DEVCLASS_CDROM;
  UCHAR page[8 + 38];
  ULONG got = 0;
  BOOLEAN mmcLess = FALSE;
  r = CdbReadCapabilities(&s, &m, page, sizeof(page), &got, &mmcLess);
  if (r != 0) return r;
  if (mmcLess) {
    s.DeviceClass = DEVCLASS_CDROM;
  } else if (OpticalClass(s.DeviceClass)) {
    ULONG blocks = 0;
    UCHAR book = 0;
    if (s.DeviceClass == DEVCLASS_RWOPTICAL && QCode(CdbReadDvdStructure(&s, &blocks, &book)) == Q_INVALID_MEDIA)
      s.DeviceClass = DEVCLASS_CDROM;
    if (CdbDvdRamModel(Client->Config.Vendor, Client->Config.Product)) m.Flags |= CDB_MEDIA_RANDOM_WRITABLE;
  } else if (s.DeviceClass != DEVCLASS_WORM || !(s.Quirks & ~kQuirksProbeAllows)) {
    r = CdbProbeMedia(&s, &m, page, got, Req->Options);
    if (r != 0) {
      m.Flags = 0;
      return r;
    }
  }
  info.WriteCaps = WriteCaps(&s, page, got, s.DeviceClass == DEVCLASS_WORM || s.RecorderClass == kMmcCommandSet);

  m.TrackMode = 7;
  r = 0;
  if (!MayBeSipManaged(s.DeviceClass, m.Flags) || !OpenedAsSipManaged(Client, Req, &info)) {
    switch (s.DeviceClass) {
      case DEVCLASS_WORM: r = CdbRecorderOpen(Client, Req, &info); break;
      case DEVCLASS_RWOPTICAL:
      case DEVCLASS_DISK: r = CdbOpticalOpen(Client, &info); break;
      default: r = CdbReadOnlyOpen(Client, &info); break;
    }
  }
  if (r != 0) {
    m.Flags = 0;
    return r;
  }
  Client->BlockSize = (USHORT)info.BlockSize;
  m.Position = 0;
  m.ChunkBlocks = 32;
  RtlCopyMemory(Data, &info, sizeof(info));
  return Q_SUCCESS;
}
