// The device database: matching a configuration to a device, the full scan of the engine's drive
// list and the stored sections, the incremental scan that finds one new or vanished device, and
// the probe that learns whether a device writes and had a medium at start.
#include "answer_wait.h"
#include "edmcore_data.h"

namespace {

constexpr UCHAR kPeripheralValidFlag = 0x40;
constexpr UCHAR kCheckDriveWritable = 0x2;
constexpr ULONG kCheckDriveBytes = 142;
constexpr ULONG kMaxDrivers = 4;
constexpr ULONG kDrivePathTries = 5;
constexpr LONGLONG kDrivePathPauseMs = 1000;
// A medium loaded as the drive is probed keeps it not ready for a few seconds.
constexpr ULONG kCheckDriveTries = 10;
constexpr LONGLONG kCheckDrivePauseMs = 1000;
constexpr UCHAR kScsiPortKind = 11;

// Compares two names ignoring case and leading and trailing blanks.
BOOLEAN SameName(const char* a, ULONG aMax, const char* b, ULONG bMax) {
  auto trim = [](const char* s, ULONG max, ULONG* from, ULONG* to) {
    ULONG n = 0;
    while (n < max && s[n]) n++;
    ULONG i = 0;
    while (i < n && s[i] == ' ') i++;
    while (n > i && s[n - 1] == ' ') n--;
    *from = i;
    *to = n;
  };
  ULONG a0, a1, b0, b1;
  trim(a, aMax, &a0, &a1);
  trim(b, bMax, &b0, &b1);
  if (a1 - a0 != b1 - b0) return FALSE;
  for (ULONG i = 0; i < a1 - a0; i++) {
    char x = a[a0 + i], y = b[b0 + i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return FALSE;
  }
  return TRUE;
}

struct KeptConfig {
  KeptConfig* Next;
  DRIVER_CONFIG Config;
};

VOID DriveRequestDone(PVOID Context, QRESULT Status, EDM_HANDLE) {
  EdmAnswerArrived(static_cast<EdmAnswerWait*>(Context), Status);
}

QRESULT DriveRequestWait(edmDevice* d, BOOLEAN Open) {
  EdmAnswerWait* w = EdmAnswerWaitCreate(nullptr, 0);
  if (!w) return Q_OUT_OF_RESOURCE;
  EDM_STATUS s = Open ? EdmStartOpen(d, DriveRequestDone, w) : EdmStartClose(d, DriveRequestDone, w);
  if (s != EDM_SUCCESS) {
    EdmAnswerArrived(w, (QRESULT)s);  // the answer's share: nothing will answer
    EdmAnswerAwait(w, nullptr);
    return (QRESULT)s;
  }
  return EdmAnswerAwait(w, nullptr);
}

// The drive's letter, asked of the engine while the drive is open: the engine knows the drive's
// address only then. Tapes have no letter and are asked once.
UCHAR DriveLetter(edmDevice* d) {
  ULONG tries = d->Block.Config.DeviceClass == DEVCLASS_TAPE ? 1 : kDrivePathTries;
  for (ULONG i = 0; i < tries; i++) {
    CHAR path[4] = {};
    if (QCode(EdmDeviceRequestWait(d, QDRIVEPATH, path, sizeof(path), 0)) == Q_SUCCESS && path[0])
      return (UCHAR)path[0];
    if (i + 1 < tries) EdmPause(kDrivePathPauseMs);
  }
  return 0;
}

// The engine lists its drives without their interface kind; it serves one, the SCSI port.
VOID NoteInterfaceKind(EdmDriverContext* Driver, DRIVER_CONFIG* Config) {
  if (Config->InterfaceKind == 0 &&
      (Driver->Identifier == EDM_DRIVER_CDBPORT || Driver->Identifier == EDM_DRIVER_CDBPORTN))
    Config->InterfaceKind = kScsiPortKind;
}

// A drive that does not answer its probe is left unprobed and said so: the scan (and the boot
// or shutdown waiting for it) goes on without it, and the probe is tried again later. Its
// session ends with the device or at the next try. FALSE, for the probe to return.
BOOLEAN ReportUnanswered(edmDevice* d, const char* Step) {
  const DRIVER_CONFIG& c = d->Block.Config;
  EdmLog("DDM : probe of %.8s %.16s (adapter %u target %u) failed: no answer to %s\n", c.Vendor, c.Product,
         c.HostAdapter, c.TargetId, Step);
  return FALSE;
}

}  // namespace

BOOLEAN EdmMatchConfig(const DRIVER_CONFIG* c, const DRIVER_CONFIG* d) {
  if (c->InterfaceKind != 0 && c->InterfaceKind != d->InterfaceKind) return FALSE;
  if (!RtlEqualMemory(c->Revision, d->Revision, sizeof(c->Revision))) return FALSE;
  if (c->Reserved47[0] != d->Reserved47[0]) return FALSE;
  if ((c->Flags & kPeripheralValidFlag) && c->DeviceClass != d->DeviceClass) return FALSE;
  if (!SameName(c->Vendor, sizeof(c->Vendor), d->Vendor, sizeof(d->Vendor))) return FALSE;
  if (!SameName(c->Product, sizeof(c->Product), d->Product, sizeof(d->Product))) return FALSE;
  return c->TargetId == d->TargetId;
}

edmDevice* EdmMatchingDevice(const DRIVER_CONFIG* Config) {
  edmDevice* found = nullptr;
  EdmListLock();
  for (edmDevice* d = g_EdmDevices; d; d = d->Next) {
    if (!EdmMatchConfig(Config, &d->Block.Config)) continue;
    d->References++;
    found = d;
    break;
  }
  EdmListUnlock();
  return found;
}

USHORT EdmDriverForConfig(const DRIVER_CONFIG* c) {
  switch (c->InterfaceKind) {
    case 0:
      if (c->HostAdapter == 21) return EDM_DRIVER_CDBPORTN;
      if (c->HostAdapter >= 30 && c->HostAdapter <= 35) return EDM_DRIVER_LPTTAPEN;
      return EDM_DRIVER_FDCTAPEN;
    case 1: return EDM_DRIVER_FDCTAPEN;
    case 3: case 10: case 14: case 15: return EDM_DRIVER_CDBPORTN;
    case 6: return EDM_DRIVER_LPTTAPEN;
  }
  return 0;
}

VOID EdmUpdateDevice(edmDevice* d, const DRIVER_CONFIG* c, LONG Section) {
  if (Section != EDM_NO_SECTION) d->Section = Section;
  DRIVER_CONFIG& own = d->Block.Config;
  own.HostAdapter = c->HostAdapter;
  own.MaxRate = c->MaxRate;
  own.AdapterName[17] = c->AdapterName[17];
  // The low four bits of the flags follow the configuration; the device keeps bits 4-7.
  own.Flags = (USHORT)((own.Flags & ~0x0F) | (c->Flags & 0x0F));
  EdmPropertySet(d, "DevicePresent", 1);
}

// Opens the drive through the device's own session, asks what it can do and whether a medium
// is in, and closes it again (which uninstalls the session).
BOOLEAN EdmProbeDevice(edmDevice* d) {
  if (!d->Driver || !d->ThreadReady) return TRUE;
  QRESULT opened = DriveRequestWait(d, TRUE);
  if (opened == Q_TIMEOUT) return ReportUnanswered(d, "the open");
  if (opened != Q_SUCCESS) return TRUE;
  // Whether the drive writes does not depend on its medium: a drive that is still loading one
  // (not ready, or telling of the new medium) is asked again rather than taken for a reader.
  UCHAR info[kCheckDriveBytes] = {};
  QRESULT checked = Q_NOT_READY;
  for (ULONG i = 0; i < kCheckDriveTries; i++) {
    RtlZeroMemory(info, sizeof(info));
    checked = EdmDeviceRequestWait(d, QCHECKDRIVE, info, sizeof(info), 0);
    if (QCode(checked) != Q_NOT_READY && QCode(checked) != Q_NEW_MEDIA) break;
    if (i + 1 < kCheckDriveTries && !EdmPauseUnlessStopping(kCheckDrivePauseMs)) break;
  }
  if (checked == Q_TIMEOUT) return ReportUnanswered(d, "the drive check");
  if (checked == Q_SUCCESS && (info[0] & kCheckDriveWritable)) d->Writable = 1;
  QRESULT media = EdmDeviceRequestWait(d, QCHECKMEDIA, nullptr, 0, 0);
  if (media == Q_TIMEOUT) return ReportUnanswered(d, "the media check");
  if (QCode(media) != Q_NO_MEDIA) d->MediaAtBoot = 1;
  if (!EdmPropertyGet(d, "DriveLetter")) EdmPropertySet(d, "DriveLetter", DriveLetter(d));
  DriveRequestWait(d, FALSE);
  return TRUE;
}

// A probe that got no answer may have left the drive open through the probe, its request still
// with the drive: until that comes back the drive still does not answer; once it has, the drive
// is closed and probed afresh. A drive a client opened meanwhile answers its client.
BOOLEAN EdmRetryProbe(edmDevice* d) {
  BOOLEAN openedByProbe = d->Open && d->OpenCallback == DriveRequestDone;
  if (openedByProbe && d->Outstanding > 0) return ReportUnanswered(d, "the earlier request");
  if (openedByProbe && DriveRequestWait(d, FALSE) == Q_TIMEOUT) return ReportUnanswered(d, "the close");
  return EdmProbeDevice(d);
}

VOID EdmCreateDrivers() {
  if (g_EdmDrivers) return;
  EdmDriverCreate(EDM_DRIVER_CDBPORT);
  EdmDriverCreate(EDM_DRIVER_CDBPORTN);
}

namespace {

// Runs Visit on every configuration of the driver's list; Visit answers FALSE to stop.
template <typename F>
VOID Enumerate(EdmDriverContext* Driver, F Visit) {
  DRIVER_CONFIG cfg;
  UCHAR command = QCONFIGFIRST;
  for (;;) {
    RtlZeroMemory(&cfg, sizeof(cfg));
    QRESULT q = EdmDriverRequestWait(Driver, command, &cfg, sizeof(cfg), 0);
    command = QCONFIGNEXT;
    if (QCode(q) == Q_NO_DRIVE || q != Q_SUCCESS) return;
    NoteInterfaceKind(Driver, &cfg);
    if (!Visit(cfg)) return;
  }
}

VOID SeeConfig(EdmDriverContext* Driver, const DRIVER_CONFIG& cfg) {
  if (edmDevice* d = EdmMatchingDevice(&cfg)) {
    EdmUpdateDevice(d, &cfg, EDM_NO_SECTION);
    EdmReleaseDevice(d);
    return;
  }
  EdmDeviceCreate(&cfg, Driver, EDM_NO_SECTION, 1);
}

// A stored section whose device the engine did not list: its driver is asked whether it serves
// the configuration, and a device is made for it when it does.
VOID SeeSection(LONG Section) {
  DRIVER_CONFIG cfg;
  EdmConfigFromSection(Section, &cfg);
  if (edmDevice* d = EdmMatchingDevice(&cfg)) {
    EdmUpdateDevice(d, &cfg, Section);
    EdmReleaseDevice(d);
    return;
  }
  EdmDriverContext* driver = EdmDriverByIdentifier(EdmDriverForConfig(&cfg));
  if (!driver || !driver->Bound || driver->DriveOpen) return;
  BOOLEAN installedHere = driver->SessionState != EDM_SESSION_INSTALLED;
  if (installedHere && EdmDriverInstall(driver) != Q_SUCCESS) return;
  DRIVER_CONFIG check = cfg;
  if (EdmDriverRequestWait(driver, QCONFIGFIRST, &check, sizeof(check), 0) == Q_SUCCESS) {
    if (edmDevice* d = EdmMatchingDevice(&cfg)) EdmReleaseDevice(d);
    else EdmDeviceCreate(&cfg, driver, Section, 1);
  }
  if (installedHere) EdmDriverUninstall(driver);
}

}  // namespace

VOID EdmFullScan() {
  EdmCreateDrivers();
  EdmForEachDevice(
      [](edmDevice* d, PVOID) {
        EdmPropertySet(d, "DevicePresent", 0);
        EdmPropertySet(d, "DriveLetter", 0);
      },
      nullptr);
  BOOLEAN anyInstalled = FALSE;
  for (EdmDriverContext* c = g_EdmDrivers; c; c = c->Next) {
    if (EdmDriverInstall(c) != Q_SUCCESS) continue;
    anyInstalled = TRUE;
    Enumerate(c, [c](const DRIVER_CONFIG& cfg) {
      SeeConfig(c, cfg);
      return TRUE;
    });
    EdmDriverUninstall(c);
  }
  if (!anyInstalled) {
    EdmDestroyAllDrivers();
    return;
  }
  for (LONG n = 0;; n++) {
    ULONG state = EdmSectionState(n);
    if (state == EDM_SECTION_FREE) break;
    if (state == EDM_SECTION_IN_USE) SeeSection(n);
  }
  EdmForEachDevice(
      [](edmDevice* d, PVOID) {
        if (!EdmProbeDevice(d)) EdmRetryProbeLater(d);
      },
      nullptr);
  EdmForEachDevice([](edmDevice* d, PVOID) { EdmWriteSection(d); }, nullptr);
}

edmDevice* EdmIncrementalScan(BOOLEAN* Removed) {
  *Removed = FALSE;
  EdmCreateDrivers();
  edmDevice* result = nullptr;
  KeptConfig* kept = nullptr;
  BOOLEAN allocationFailed = FALSE;
  EdmDriverContext* listed[kMaxDrivers] = {};
  ULONG listedCount = 0;
  for (EdmDriverContext* c = g_EdmDrivers; c && !result && !allocationFailed; c = c->Next) {
    if (EdmDriverInstall(c) != Q_SUCCESS) continue;
    if (listedCount < kMaxDrivers) listed[listedCount++] = c;
    Enumerate(c, [&](const DRIVER_CONFIG& cfg) {
      if (edmDevice* d = EdmMatchingDevice(&cfg)) {
        EdmReleaseDevice(d);
        auto* k = (KeptConfig*)EdmAllocate(sizeof(KeptConfig));
        if (!k) {
          allocationFailed = TRUE;
          return FALSE;
        }
        k->Config = cfg;
        k->Next = kept;
        kept = k;
        return TRUE;
      }
      EdmLog("DDM : EdmScanDeviceChange() new device found, %s %s\n", cfg.Vendor, cfg.Product);
      edmDevice* d = EdmDeviceCreate(&cfg, c, EDM_NO_SECTION, 1);
      if (d) {
        EdmReferenceDevice(d);
        result = d;
      }
      return FALSE;
    });
    // The probe needs the drive list's own session gone: it opens the drive for the device.
    EdmDriverUninstall(c);
    if (result) {
      if (!EdmProbeDevice(result)) EdmRetryProbeLater(result);
      EdmWriteSection(result);
    }
  }
  if (!result && !allocationFailed) {
    EdmListLock();
    for (edmDevice* d = g_EdmDevices; d && !result; d = d->Next) {
      // Only a driver that gave its list can tell that its device has gone.
      BOOLEAN judged = FALSE;
      for (ULONG i = 0; i < listedCount; i++) judged = judged || listed[i] == d->Driver;
      if (!judged) continue;
      BOOLEAN seen = FALSE;
      for (KeptConfig* k = kept; k && !seen; k = k->Next) seen = EdmMatchConfig(&k->Config, &d->Block.Config);
      if (seen) continue;
      d->References++;
      result = d;
    }
    EdmListUnlock();
    if (result) {
      EdmLog("DDM : EdmScanDeviceChange() device removed, %s %s\n", result->Block.Config.Vendor,
             result->Block.Config.Product);
      *Removed = TRUE;
    }
  }
  while (kept) {
    KeptConfig* next = kept->Next;
    EdmFree(kept);
    kept = next;
  }
  if (!result) EdmLog("DDM : EdmScanDeviceChange() no device config change\n");
  return result;
}
