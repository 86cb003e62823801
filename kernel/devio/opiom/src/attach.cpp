// Attaching the optical drives to the core, the per-drive object's life, and the device
// manager's news of devices that come and go.
#include <runtime/memory.h>
#include <common/locked_list.h>

#include "opiom_data.h"

namespace {

constexpr ULONG kFirstLetter = 'A', kLastLetter = 'Z';
constexpr ULONG kNotifyConfigChanged = NOTIFY_CONFIGCHANGED;

BOOLEAN IsOpticalClass(ULONG Class) {
  return Class == DEVCLASS_WORM || Class == DEVCLASS_CDROM || Class == DEVCLASS_RWOPTICAL;
}

// The device manager's device whose drive letter this is, or null.
EDM_HANDLE DeviceOfLetter(ULONG Letter) {
  for (ULONG i = 0;; ++i) {
    EDM_HANDLE d = EdmGetDeviceHandle(i);
    if (!d) return nullptr;
    if (EdmGetProperty(d, "DriveLetter") == Letter) return d;
  }
}

VOID Link(OpioDrive* O) { common::LockedPush(&g_OpioListLock, &g_OpioDrives, O); }

VOID Unlink(OpioDrive* O) { common::LockedRemove(&g_OpioListLock, &g_OpioDrives, O); }

// Attaches the letter's drive for the device; the drive, or null when the letter was skipped.
DRIVE AttachLetter(ULONG Letter, EDM_HANDLE Device) {
  DRIVE drive = AttachDrive(Letter, 0);
  if (!drive) return nullptr;
  auto* o = static_cast<OpioDrive*>(Rtl::malloc(sizeof(OpioDrive)));
  if (o && OpioCreateDrive(o, drive, Device, Letter)) return drive;
  if (o) {
    OpioDestroyDrive(o);
    Rtl::free(o);
  }
  ReleaseDrive(drive);
  return nullptr;
}

// A full rescan replaces every device record: each listed drive takes up its letter's new
// record, and a drive whose letter lost its optical device is let go.
VOID RebindAfterRescan() {
  for (OpioDrive* o = g_OpioDrives; o;) {
    OpioDrive* next = o->Next;
    o->OpenedDevice = nullptr;  // the purge closed it, and its record is gone
    EDM_HANDLE device = DeviceOfLetter(o->Letter);
    if (device && IsOpticalClass(OpioDeviceClass(device)) &&
        SetEDMHandle(o->Drive, reinterpret_cast<ULONG_PTR>(device))) {
      o->EdmDevice = device;
    } else {
      ReleaseDrive(o->Drive);
    }
    o = next;
  }
}

OpioDrive* FindByDevice(EDM_HANDLE Device) {
  for (OpioDrive* o = g_OpioDrives; o; o = o->Next)
    if (o->EdmDevice == Device) return o;
  return nullptr;
}

}  // namespace

ULONG OpioDeviceClass(EDM_HANDLE Device) {
  DRIVER_CONFIG c;
  RtlZeroMemory(&c, sizeof(c));
  if (EdmGetDeviceConfig(Device, &c) != EDM_SUCCESS) return 0;
  return (c.Flags & DCF_PERIPHERAL_VALID) ? ULONG{c.DeviceClass} : ULONG{DEVCLASS_TAPE};
}

VOID OpioAttachAll() {
  for (ULONG letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    EDM_HANDLE d = DeviceOfLetter(letter);
    if (!d || !IsOpticalClass(OpioDeviceClass(d))) continue;
    // A letter already attached (a rescan) keeps its drive.
    BOOLEAN known = 0;
    for (OpioDrive* o = g_OpioDrives; o; o = o->Next) known |= o->Letter == letter;
    if (!known) AttachLetter(letter, d);
  }
}

BOOLEAN OpioAttachDevice(EDM_HANDLE Device) {
  if (!IsOpticalClass(OpioDeviceClass(Device))) return 0;
  for (ULONG letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    if (EdmGetProperty(Device, "DriveLetter") != letter) continue;
    if (DRIVE drive = AttachLetter(letter, Device)) {
      ConfigDrive(drive);
      return 1;
    }
  }
  return 0;
}

BOOLEAN OpioCreateDrive(OpioDrive* O, DRIVE Drive, EDM_HANDLE Device, ULONG Letter) {
  RtlZeroMemory(O, sizeof(*O));
  O->Tag = OPTICAL_IO_TAG;
  OpioFillTable(&O->Table);
  O->SavedGetDriveStatus = Drive->GetDriveStatus;
  O->Drive = Drive;
  OpioInstallDriveSlots(Drive);
  O->Letter = Letter;
  O->Lock = SemAlloc();
  O->SessionStart = O->NextWritable = INVALID_ADDRESS;
  O->BgFormatCheckEnabled = 1;
  Link(O);
  if (O->Lock && SetOpticalHandle(Drive, reinterpret_cast<ULONG_PTR>(&O->Table)) &&
      SetDriveHandle(Drive, reinterpret_cast<ULONG_PTR>(O)) &&
      SetEDMHandle(Drive, reinterpret_cast<ULONG_PTR>(Device)))
    O->EdmDevice = Device;
  if (!O->EdmDevice) return 0;
  OpioProbeRecorderDriver(O);
  return 1;
}

VOID OpioDestroyDrive(OpioDrive* O) {
  if (O->Drive && O->SavedGetDriveStatus) O->Drive->GetDriveStatus = O->SavedGetDriveStatus;
  if (O->Lock) SemFree(O->Lock);
  O->Lock = nullptr;
  Unlink(O);
  O->Tag = 0;
  OpioForgetRecorderDriver(O);
  if (O->BadFrames) Rtl::free(O->BadFrames);
  O->BadFrames = nullptr;
  if (O->Drive && GetDriveHandle(O->Drive) == reinterpret_cast<ULONG_PTR>(O)) {
    SetDriveHandle(O->Drive, 0);
    SetOpticalHandle(O->Drive, 0);
  }
}

VOID OpioStartedCallback() {
  SystemLockScope scope;
  for (OpioDrive* o = g_OpioDrives; o; o = o->Next) ConfigDrive(o->Drive);
  EdmRegisterPnpCallback(OpioPnpCallback);
}

VOID OpioPnpCallback(ULONG Code, EDM_HANDLE Device) {
  SystemLockScope scope;
  switch (Code) {
    case EDM_PNP_RESCAN_START:
      // A purge keeps the drive attached and its object listed.
      for (OpioDrive* o = g_OpioDrives; o; o = o->Next) PurgeDrive(o->Drive);
      break;
    case EDM_PNP_RESCAN_DONE:
      RebindAfterRescan();
      OpioAttachAll();
      for (OpioDrive* o = g_OpioDrives; o; o = o->Next) {
        RefreshDrive(o->Drive);
        ConfigDrive(o->Drive);
      }
      if (g_OpioDrives) NotifyUser(g_OpioDrives->Drive, kNotifyConfigChanged);
      break;
    case EDM_PNP_ADDED:
      OpioAttachDevice(Device);
      break;
    case EDM_PNP_QUERY_REMOVE:
    case EDM_PNP_REMOVED:
      if (!IsOpticalClass(OpioDeviceClass(Device))) break;
      if (OpioDrive* o = FindByDevice(Device)) {
        if (Code == EDM_PNP_QUERY_REMOVE) PurgeDrive(o->Drive);
        else ReleaseDrive(o->Drive);
      }
      break;
  }
}
