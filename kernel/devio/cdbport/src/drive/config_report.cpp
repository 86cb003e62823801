// QCONFIGFIRST and QCONFIGNEXT: the drives the engine can serve, one configuration record per
// request, found by walking the interface kinds and the drives behind each.
#include "requests/handler_routes.h"
#include "cdb/quirks.h"

namespace {

// Enumerates drives as a state machine that hands back one DRIVER_CONFIG per call. CdbConfigFirst
// sets the starting step and RunSteps moves from kind to platform to drive until a drive is worth
// reporting, when FillRecord builds the record in Client->Config and it is copied to the caller.
// The step, the kind index and the open platform stay in the client's context, so CdbConfigNext
// resumes behind the last drive and depends on an earlier CdbConfigFirst. The platform stays open
// between calls until its drives run out or the enumeration is started again.
enum Step : UCHAR { kFirstKind, kNextKind, kOpenPlatform, kClosePlatform, kFirstDrive, kNextDrive, kDecide, kReport };

const UCHAR kKinds[] = {CDB_INTERFACE_SCSI_PORT};
constexpr ULONG kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);
constexpr QRESULT kListEnd = 0x38D5;     // the kind list is exhausted
constexpr QRESULT kNoMoreDrives = CDB_PAST_LAST_DRIVE;

struct InterfaceNames {
  UCHAR Kind;
  const char* Adapter;
  const char* Interface;
};
const InterfaceNames kNames[] = {
    {10, "IDE", "ATAPI"}, {11, "SCSI", "SCSI PORT"}, {13, "SCSI", "SCSI Manager"}, {14, "IBM SCSI", "MCA"}};

// Stops one short of Width so that a terminator fits, then zeroes the rest: a 9-byte field keeps
// at most 8 characters, and no text of an earlier record survives.
VOID CopyText(char* To, ULONG Width, const char* From) {
  ULONG i = 0;
  for (; i + 1 < Width && From[i] != '\0'; ++i) To[i] = From[i];
  for (; i < Width; ++i) To[i] = '\0';
}

QRESULT InstallKind(ULONG Index) {
  if (Index >= kKindCount) return kListEnd;
  return CdbInstallPlatformKind(kKinds[Index]);
}

// Fills the record of the drive the enumeration stands on (see the table of classes).
VOID FillRecord(CdbClient* Client, const CdbInquiryData& Q) {
  DRIVER_CONFIG& cfg = Client->Config;
  CdbClientContext& x = Client->Context;
  const CdbDriveAddress& a = x.Enum.Platform.Drive;
  cfg.HostAdapter = a.Port;
  cfg.ScsiPath = a.Path;
  cfg.TargetId = a.Target;
  cfg.Lun = a.Lun;
  CopyText(cfg.Vendor, sizeof(cfg.Vendor), Q.Vendor);
  CopyText(cfg.Product, sizeof(cfg.Product), Q.Product);
  // Revision is copied in full and gets no terminator, unlike the two fields above.
  for (ULONG i = 0; i < sizeof(cfg.Revision); ++i) cfg.Revision[i] = (UCHAR)Q.Revision[i];
  cfg.Removable = Q.RemovableVersion;
  cfg.ClientLengths = 0;

  UCHAR cls = Q.PeripheralType;
  if (cls == DEVCLASS_CDROM && CdbRecorderClass(Q.Vendor, Q.Product, Q.Revision) != 0) cls = DEVCLASS_WORM;
  // Tested last, so a DVD-RAM model becomes DEVCLASS_RWOPTICAL even when the line above has made
  // it a WORM.
  if (CdbDvdRamModel(Q.Vendor, Q.Product)) cls = DEVCLASS_RWOPTICAL;
  cfg.DeviceClass = cls;

  BOOLEAN knownModel = cls == DEVCLASS_WORM || cls == DEVCLASS_CDROM;
  const BOOLEAN newApi = cfg.ApiVersion > 12;
  // Client->Config is reused from record to record, so bits that describe a single drive are
  // cleared below before this drive's own are set.
  USHORT flags = (USHORT)((cfg.Flags & ~DCF_TESTED) | DCF_PERIPHERAL_VALID);
  switch (cls) {
    case DEVCLASS_TAPE: {
      const UCHAR kind = CdbTapeModels.Kind(Q.Vendor, Q.Product);
      // The added masks share no bits, so the sums work like OR: the base is 0x1C3461FE, kind 0
      // makes it 0x1C3F65FE and kind 2 makes it 0x1C347FFE.
      cfg.CmdsAvail = 0x1C0000FEu + 0x346100u;
      if (kind == 0) cfg.CmdsAvail += 0xB0400u;
      if (kind == 2) cfg.CmdsAvail += 0x1E00u;
      cfg.DriveKind = kind == 0 ? 2 : 1;
      CdbTapeRates(Q.Vendor, Q.Product, &cfg.Rates, &cfg.MaxRate);
      knownModel = CdbTapeModels.Tested(Q.Vendor, Q.Product, Q.Revision);
      flags = (USHORT)(flags & ~(DCF_NORESET | DCF_SAFE | DCF_NOCOMPRS));
      if (CdbTapeModels.WangtekFamily(Q.Vendor, Q.Product)) flags |= DCF_SAFE;
      if (CdbTapeModels.DatFamily(Q.Vendor, Q.Product)) flags |= DCF_NORESET;
      break;
    }
    case DEVCLASS_WORM:
    case DEVCLASS_CDROM:
      // Above API version 12 both classes get the same mask; up to 12 a WORM has bit 20 more than
      // a CD-ROM.
      cfg.CmdsAvail = newApi ? 0xFCF253FEu : cls == DEVCLASS_WORM ? 0xFCF051FEu : 0xFCE051FEu;
      cfg.DriveKind = cls == DEVCLASS_WORM ? 2 : 1;
      cfg.Rates = 0x7000;
      cfg.MaxRate = 0x4000;
      flags = (USHORT)(flags & ~(DCF_NORESET | DCF_SAFE));
      break;
    default:
      cfg.CmdsAvail = 0x9C2011FEu;
      if (CdbDvdRamModel(Q.Vendor, Q.Product)) cfg.CmdsAvail |= newApi ? 0x40104200u : 0x40004000u;
      cfg.DriveKind = 1;
      flags = (USHORT)(flags & ~(DCF_NORESET | DCF_SAFE));
      break;
  }
  flags = (USHORT)((flags & ~DCF_MODEL_TABLE) | (knownModel ? DCF_MODEL_TABLE : 0));
  cfg.Flags = flags;
  for (const InterfaceNames& n : kNames) {
    if (x.ConfigKindIndex >= kKindCount || n.Kind != kKinds[x.ConfigKindIndex]) continue;
    CopyText(cfg.AdapterName, sizeof(cfg.AdapterName), n.Adapter);
    CopyText(cfg.InterfaceName, sizeof(cfg.InterfaceName), n.Interface);
  }
}

// Goes by the raw INQUIRY type, before FillRecord changes the class. Type 0 counts only with the
// removable bit set, which leaves fixed disks out.
BOOLEAN Reported(const CdbInquiryData& Q) {
  switch (Q.PeripheralType) {
    case 0: return (Q.RemovableVersion & 0x80) != 0;
    case 1: case 5: case 7: return TRUE;
    default: return FALSE;
  }
}

QRESULT RunSteps(CdbClient* Client, PVOID Data, ULONG Length) {
  CdbClientContext& x = Client->Context;
  CdbCommandState& e = x.Enum;
  // The inquiry data lives for this call only. That suffices because no step returns between
  // fetching a drive and kReport; a return added there would lose it.
  CdbInquiryData q = {};
  QRESULT last = Q_SUCCESS;
  // Each pass moves one step on; a bound keeps a misbehaving platform from holding the worker.
  for (ULONG pass = 0; pass < 4 * CDB_FILTER_TABLE_SIZE + 16; ++pass) {
    QRESULT r = Q_SUCCESS;
    switch (x.ConfigStep) {
      case kFirstKind:
        x.ConfigKindIndex = 0;
        r = InstallKind(0);
        if (r != Q_SUCCESS) return r;
        x.ConfigStep = kOpenPlatform;
        break;
      case kNextKind:
        // A given kind ends the walk after its own drives. The call that runs past the last drive
        // returns kNoMoreDrives; a repeated call finds last still Q_SUCCESS and returns kListEnd.
        if (x.ConfigKindGiven) return last != Q_SUCCESS ? last : kListEnd;
        r = InstallKind(++x.ConfigKindIndex);
        if (r != Q_SUCCESS) return r;
        x.ConfigStep = kOpenPlatform;
        break;
      case kOpenPlatform:
        // A platform that does not open is passed over, so the other kinds still get their turn.
        if (!x.EnumPlatformOpen && CdbPlatformOpen(&e.Platform) != Q_SUCCESS) {
          x.ConfigStep = kNextKind;
          break;
        }
        x.EnumPlatformOpen = TRUE;
        CdbInitCommandState(&e);
        if (!x.ConfigAddressGiven) {
          Client->Config.HostAdapter = 0xFFFF;
          Client->Config.ScsiPath = 0xFFFF;
          Client->Config.Irq = 255;
          Client->Config.Dma = 255;
        }
        x.ConfigStep = kFirstDrive;
        break;
      case kClosePlatform:
        CdbPlatformClose(&e.Platform);
        x.EnumPlatformOpen = FALSE;
        x.ConfigStep = kNextKind;
        break;
      case kFirstDrive:
      case kNextDrive:
        e.DeviceClass = 0xFF;
        r = x.ConfigStep == kFirstDrive ? CdbPlatformFirstDrive(&e, &q) : CdbPlatformNextDrive(&e, &q);
        last = r;
        if (r == kNoMoreDrives) {
          x.ConfigStep = kClosePlatform;
        } else if (r != Q_SUCCESS) {
          x.ConfigStep = kNextDrive;  // a device that does not identify itself is left out
        } else {
          e.DeviceClass = q.PeripheralType;
          x.ConfigStep = kDecide;
        }
        break;
      case kDecide:
        x.ConfigStep = Reported(q) ? kReport : kNextDrive;
        break;
      case kReport:
        FillRecord(Client, q);
        // Set before the buffer check, so a request refused for a short buffer has used up this
        // drive and the next one moves on.
        x.ConfigStep = kNextDrive;
        if (Data == nullptr || Length < sizeof(DRIVER_CONFIG)) return Q_BAD_REQUEST;
        RtlCopyMemory(Data, &Client->Config, sizeof(DRIVER_CONFIG));
        return Q_SUCCESS;
    }
  }
  return kListEnd;
}

}  // namespace

QRESULT CdbConfigFirst(CdbClient* Client, PVOID Data, ULONG Length) {
  CdbClientContext& x = Client->Context;
  // An enumeration broken off midway leaves its platform open; it is closed here before another
  // kind is installed.
  if (x.EnumPlatformOpen) {
    CdbPlatformClose(&x.Enum.Platform);
    x.EnumPlatformOpen = FALSE;
  }
  x.ConfigKindGiven = Client->Config.InterfaceKind != 0;
  x.ConfigAddressGiven = Client->Config.ScsiPath != 0xFFFF;
  x.ConfigKindIndex = 0;
  if (x.ConfigKindGiven) {
    QRESULT r = CdbInstallPlatformKind(Client->Config.InterfaceKind);
    if (r != Q_SUCCESS) return r;
    x.ConfigStep = kOpenPlatform;
  } else {
    x.ConfigStep = kFirstKind;
  }
  return RunSteps(Client, Data, Length);
}

QRESULT CdbConfigNext(CdbClient* Client, PVOID Data, ULONG Length) {
  return RunSteps(Client, Data, Length);
}
