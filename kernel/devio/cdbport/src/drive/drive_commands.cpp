// The drive-wide commands that talk to the drive: open the drive, check for a medium, and
// check what the drive can do.
#include "requests/dispatcher.h"
#include "cdb/quirks.h"
#include "sip/sip_table.h"

namespace {

// The background format status of READ DISC INFORMATION while the drive formats.
constexpr UCHAR kBackgroundFormatRunning = 2;

// The identity strings of a client's configuration are fixed-width fields; read no further.
BOOLEAN StartsWith(const char* Field, ULONG Width, const char* Prefix) {
  // A prefix longer than the field fails at the width check instead of reading on into the next
  // field.
  ULONG i = 0;
  for (; Prefix[i] != '\0'; ++i)
    if (i >= Width || Field[i] != Prefix[i]) return FALSE;
  return TRUE;
}
BOOLEAN Equals(const char* Field, ULONG Width, const char* Text) {
  if (!StartsWith(Field, Width, Text)) return FALSE;
  // Text must end where the field ends or where its terminator stands. "TEAC" followed by a blank
  // does not match "TEAC".
  ULONG n = 0;
  while (Text[n] != '\0') ++n;
  return n >= Width || Field[n] == '\0';
}

VOID CopyField(char* To, ULONG Width, const char* From) {
  ULONG i = 0;
  for (; i + 1 < Width && From[i] != '\0'; ++i) To[i] = From[i];
  for (; i < Width; ++i) To[i] = '\0';
}

// Class 0 also covers drives that are no recorders, since CdbOpenDrive resets their class to 0.
BOOLEAN IsMmc(UCHAR RecorderClass) { return RecorderClass == 0 || RecorderClass == 3; }

// Stores the lowest byte first whatever the alignment of P: 300 becomes 2C 01 00 00.
VOID Put32(UCHAR* P, ULONG V) {
  P[0] = UCHAR(V);
  P[1] = UCHAR(V >> 8);
  P[2] = UCHAR(V >> 16);
  P[3] = UCHAR(V >> 24);
}

// Lets optional queries fail on drives that do not know the command. Comparing by QCode accepts
// the error in any of its classes.
BOOLEAN Ignorable(QRESULT Result) { return Result == Q_SUCCESS || QCode(Result) == Q_INVALID_COMMAND; }

}  // namespace

// Opens in two stages, each with its own flag, so a call after a failed drive open keeps the
// platform and retries the drive alone. On a drive already open it just renews the quirks and
// resets the medium state.
QRESULT CdbOpenDrive(CdbClient* Client) {
  CdbClientContext& x = Client->Context;
  DRIVER_CONFIG& cfg = Client->Config;
  if (!x.PlatformOpen) {
    QRESULT r = CdbInstallPlatformKind(cfg.InterfaceKind);
    if (r != Q_SUCCESS) return r;
    r = CdbPlatformOpen(&x.Command.Platform);
    if (r != Q_SUCCESS) return r;
    x.PlatformOpen = TRUE;
  }
  CdbCommandState& s = x.Command;
  if (!x.DriveOpen) {
    const BOOLEAN recorder = cfg.DeviceClass == DEVCLASS_WORM;
    const BOOLEAN dvdRam = CdbDvdRamModel(cfg.Vendor, cfg.Product);
    // The configuration holds the class FillRecord derived, while a recorder's INQUIRY says
    // CD-ROM, so the drive is opened under that class and gets its working class afterwards.
    s.DeviceClass = recorder || dvdRam ? (UCHAR)DEVCLASS_CDROM : cfg.DeviceClass;
    CdbInquiryData q;
    const CdbDriveLocation where = {(UCHAR)cfg.HostAdapter, (UCHAR)cfg.ScsiPath, cfg.TargetId, cfg.Lun};
    QRESULT r = CdbPlatformOpenDrive(&s, cfg.Vendor, cfg.Product, where, Client->CallerKind, &q);
    if (r != Q_SUCCESS) return r;
    // The drive's own strings replace the client's, so the quirk lookup below goes by the real
    // identity.
    CopyField(cfg.Vendor, sizeof(cfg.Vendor), q.Vendor);
    CopyField(cfg.Product, sizeof(cfg.Product), q.Product);
    for (ULONG i = 0; i < sizeof(cfg.Revision); ++i) cfg.Revision[i] = (UCHAR)q.Revision[i];
    cfg.Removable = q.RemovableVersion;
    if (dvdRam) {
      cfg.DeviceClass = DEVCLASS_RWOPTICAL;
      s.DeviceClass = DEVCLASS_RWOPTICAL;
    }
    x.DriveOpen = TRUE;
  }
  // The drive's identity decides its quirks; only recorders have a command-set class.
  s.Quirks = CdbLookupDeviceFlags(cfg.Vendor, cfg.Product, (const char*)cfg.Revision);
  CdbInitCommandState(&s);
  // These overrides follow CdbInitCommandState so that nothing it sets can replace them. A
  // recorder opened as CD-ROM becomes a WORM here if its command-set class is nonzero.
  if (cfg.DeviceClass != DEVCLASS_WORM) s.RecorderClass = 0;
  if (s.RecorderClass != 0) s.DeviceClass = DEVCLASS_WORM;
  if (s.BlockSize == 0) s.BlockSize = 2048;

  CdbMediaState& m = x.Media;
  // The list must be freed before the state is zeroed, or the pointer to it would be lost.
  CdbFreeSipList(&m);
  RtlZeroMemory(&m, sizeof(m));
  m.DiscStateByte = CDB_STATE_UNREAD;
  m.DriveStateByte = CDB_STATE_UNREAD;
  m.Changed = TRUE;
  CdbSettleMediumChange(Client);
  return Q_SUCCESS;
}

QRESULT CdbCheckMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const DRIVER_CONFIG& cfg = Client->Config;
  // With this option the call reads the ATIP instead of testing the medium. The 20-byte record has
  // the disc flags in byte 0, the lead-in start at 4 and the lead-out start at 8; the rest is
  // zero.
  if (Req->Options & ASYNC_CLOSEMEDIA) {
    CdbAtipInfo atip;
    QRESULT r = CdbReadTocAtip(&s, &atip);
    if (r != Q_SUCCESS) return r;
    if (Data == nullptr || Length < 20) return Q_BAD_REQUEST;
    UCHAR record[20] = {};
    record[0] = atip.DiscFlags;
    Put32(record + 4, atip.LeadInStart);
    Put32(record + 8, atip.LeadOutStart);
    RtlCopyMemory(Data, record, sizeof(record));
    return Q_SUCCESS;
  }
  const UCHAR wc = s.DeviceClass;
  if (!m.PreventedByOther || (wc != DEVCLASS_WORM && wc != DEVCLASS_CDROM && wc != DEVCLASS_RWOPTICAL)) {
    QRESULT r = CdbTestUnitReady(&s);
    // Most unit attentions decode as Q_NO_MEDIA too, so a second test tells a pending attention
    // from an empty drive.
    if (QCode(r) == Q_NO_MEDIA) r = CdbTestUnitReady(&s);
    // The test itself may have met the change (the drive has settled since): ask once more.
    if (CdbNoticeMediumChange(Client)) r = CdbTestUnitReady(&s);
    // A change is reported once: this call returns QR_NEW_MEDIA, and the next successful test
    // returns Q_SUCCESS.
    if (r == Q_SUCCESS && m.Changed) {
      m.Changed = FALSE;
      return QR_NEW_MEDIA;
    }
    return r;
  }
  // Another party holds the medium in: ask the drive's events instead of testing the unit.
  if (Equals(cfg.Vendor, sizeof(cfg.Vendor), "TEAC") && StartsWith(cfg.Product, sizeof(cfg.Product), "CD-R"))
    return Q_SUCCESS;
  QRESULT r = CdbGetEventStatus(&s, 16);
  if (QCode(r) == Q_NEW_MEDIA) r = CdbGetEventStatus(&s, 16);
  if (QCode(r) == Q_INVALID_COMMAND &&
      (Equals(cfg.Vendor, sizeof(cfg.Vendor), "RICOH") || Equals(cfg.Vendor, sizeof(cfg.Vendor), "YAMAHA")))
    r = CdbVendorEF(&s);
  // A drive that does not know the query, or does not answer in time, counts as ready; other
  // errors reach the caller.
  if (QCode(r) == Q_INVALID_COMMAND || QCode(r) == Q_TIMEOUT) r = Q_SUCCESS;
  return r;
}

QRESULT CdbCheckDrive(CdbClient* Client, PVOID Data, ULONG Length) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const DRIVER_CONFIG& cfg = Client->Config;
  if (Data == nullptr || Length < sizeof(CHECKDRIVE_INFO)) return Q_BAD_REQUEST;
  CHECKDRIVE_INFO info;
  // Works on a copy of the caller's record and adds flag bits to those already there. An early
  // error return leaves the caller's buffer unchanged.
  RtlCopyMemory(&info, Data, sizeof(info));
  QRESULT r = Q_SUCCESS;

  if (!(Equals(cfg.Vendor, sizeof(cfg.Vendor), "SONY") &&
        StartsWith(cfg.Product, sizeof(cfg.Product), "CD-RW  CRX10U"))) {
    CdbVendorSpeeds speeds;
    r = CdbVendorSpeedQuery(&s, &speeds);
    if (r == Q_SUCCESS) {
      info.Flags |= CHECKDRIVE_VENDOR_SPEEDS;
      info.Speed = speeds.Byte25;
      info.SecondSpeed = speeds.Second;
      info.FirstSpeed = speeds.First;
    } else if (!Ignorable(r)) {
      return r;
    }
  }

  if (s.DeviceClass == DEVCLASS_CDROM) {
    UCHAR page[8 + 38 + 8];
    ULONG got = 0;
    r = CdbModeSense10(&s, 0x2A, page, sizeof(page), &got);
    // Byte 11 counts only if the drive returned at least 12 bytes. A value of 0x17 masks to 0x13
    // and marks a writer; 0x04 masks to 0 and does not.
    if (r == Q_SUCCESS && got >= 12 && (page[11] & 0x33)) info.Flags |= CHECKDRIVE_WRITER;
    else if (!Ignorable(r)) return r;
  } else {
    info.Flags |= CHECKDRIVE_WRITER;
  }

  const ULONG f = m.Flags;
  if (IsMmc(s.RecorderClass)) {
    if (f & (CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RESTRICTED_OVERWRITE | CDB_MEDIA_RANDOM_WRITABLE | CDB_MEDIA_HDDVD)) {
      UCHAR background = m.DiscStateByte;
      if (f & (CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RESTRICTED_OVERWRITE)) {
        CdbDiscInfo disc;
        r = CdbReadDiscInfo(&s, &disc);
        if (r != Q_SUCCESS) return r;
        // Stored back as well, because the pending and MRW tests below read the state byte and not
        // the local copy.
        m.DiscStateByte = background = disc.BackgroundFormat;
      } else if (f & CDB_MEDIA_REWRITABLE_DVD) {
        // A DVD+RW's format runs in the drive on its own; only the disc information says whether
        // it still does. It opens no format that the host must finish, so the state byte stays.
        CdbDiscInfo disc;
        // A failure here is tolerated, unlike above: background then keeps the stored state byte.
        if (CdbReadDiscInfo(&s, &disc) == Q_SUCCESS) background = disc.BackgroundFormat;
      }
      if ((f & CDB_MEDIA_HDDVD_DUAL_LAYER) || m.DiscStateByte == 1 || m.DiscStateByte == 2)
        info.Flags |= CHECKDRIVE_FORMAT_PENDING;
      // On incremental media a status of 2 sets both pending and running, and 1 sets pending
      // alone. A rewritable DVD that reports 2 while its state byte is neither 1 nor 2 gets
      // running, with pending left to the dual-layer flag.
      if (background == kBackgroundFormatRunning) info.Flags |= CHECKDRIVE_FORMAT_RUNNING;
    }
    if (f & CDB_MEDIA_INCREMENTAL) {
      ULONG mrw = 0;
      r = CdbFeatureQuery(&s, mmc::kFeatureMrw, 2, &mrw);
      if (r == Q_SUCCESS && mrw) info.Flags |= CHECKDRIVE_MRW_WRITE;
      else if (!Ignorable(r)) return r;
    }
    if (m.DiscStateByte == 2 && (f & CDB_MEDIA_INCREMENTAL) && (f & CDB_MEDIA_RANDOM_WRITABLE))
      info.Flags |= CHECKDRIVE_MRW_FORMATTING;
  }
  if (f & CDB_MEDIA_DEFECT_REPORTING) info.Flags |= CHECKDRIVE_DEFECT_REPORTING;
  RtlCopyMemory(Data, &info, sizeof(info));
  return Q_SUCCESS;
}
