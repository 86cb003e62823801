// The device slots of the drive operation table that the optical layer fills: settings,
// capabilities, status, enable, abort and progress; the others are the media and reservation
// files' own.
#include <fscore/operation.h>
#include <runtime/memory.h>

#include "opio_drive.h"

namespace {

constexpr ULONG kCapsBase = CAPS_REMOVEABLEMEDIA | CAPS_SOFTEJECT | CAPS_DISABLE | CAPS_CDVARIANT;
constexpr ULONG kMillisecondsPerSecond = 1000;
constexpr ULONG kProgressSecondsWord = 1;  // byte 4 of the progress record

// Null for a drive without an OpioDrive record; the four setting slots below pass the handle on as
// they get it.
EDM_HANDLE DeviceOf(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  return o ? o->EdmDevice : nullptr;
}

BOOLEAN SetConfigString(DRIVE Drive, const CHAR* Name, const CHAR* Value) {
  return EdmSetConfigString(DeviceOf(Drive), Name, Value) != 0;
}
ULONG GetConfigString(DRIVE Drive, const CHAR* Name, const CHAR* Default, CHAR* Out, ULONG Size) {
  return EdmGetConfigString(DeviceOf(Drive), Name, Default, Out, Size);
}
BOOLEAN SetConfigValue(DRIVE Drive, const CHAR* Name, ULONG Value) {
  return EdmSetConfigValue(DeviceOf(Drive), Name, Value) != 0;
}
ULONG GetConfigValue(DRIVE Drive, const CHAR* Name, ULONG Default) {
  return EdmGetConfigValue(DeviceOf(Drive), Name, Default);
}

BOOLEAN AbortSlot(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return 0;
  // FormatStep reads this flag before it sends each format request, so a request already sent is
  // not ended by it. OpioInitMedia clears it when a format starts.
  if (o->FormatBusy) o->AbortRequested = 1;
  if (o->OpenedDevice) EdmAbortIo(o->OpenedDevice, ABORT_SOFT);
  return o->FormatBusy || o->InReadMode || o->InWriteMode;
}

ULONG GetDriveCaps(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return kCapsBase;
  // CAPS_READONLY stays until OpioUtility enables writes; MediaCaps holds the write capabilities
  // from the medium record OpioMediaChange last read.
  return (o->WritesEnabled ? kCapsBase : kCapsBase | CAPS_READONLY) | o->MediaCaps;
}

// The drive goes: its medium and device are closed so that no session outlives it.
VOID Destroy(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return;
  // This must come before the record is destroyed and freed: it takes the record's lock and sends
  // its close requests through it.
  if (o->OpenedDevice) OpioDisableDevice(Drive);
  OpioDestroyDrive(o);
  Rtl::free(o);
}

BOOLEAN EnableDevice(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return 0;
  // Only the status bit changes here; the device itself is opened later, by OpioOpenMedia or a
  // media check.
  OpioSetStatus(o, o->StatusLow | Low(S1_ENABLED), o->StatusHigh);
  return 1;
}

}  // namespace

BOOLEAN OpioGetDriveProgress(DRIVE Drive, DriveProgress* Out) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o || !o->FormatDeadline) return 0;
  ULONGLONG now = GetTimer();
  // A format that overruns its deadline reports 0 seconds; the unsigned difference would otherwise
  // wrap to a huge time.
  ULONGLONG left = o->FormatDeadline > now ? o->FormatDeadline - now : 0;
  // Rounds up, so 1 ms left gives 1 second and 1500 ms gives 2; 0 appears only once the deadline
  // is reached.
  Out->Words[kProgressSecondsWord] = static_cast<ULONG>((left + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond);
  return 1;
}

ULONGLONG OpioGetDriveStatus(DRIVE Drive, ULONG* Out) {
  if (Out) *Out = 0;
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return 0;
  // Bits are added to these copies only, so the stored words that OpioMediaChange compares for
  // changes stay as they were.
  ULONG low = o->StatusLow, high = o->StatusHigh;
  if (EdmGetConfigValue(o->EdmDevice, "Writable Device", 1)) high |= High(S1_WRITABLE_DRIVE);
  if (EdmGetConfigValue(o->EdmDevice, "MediaAtBootup", 0)) high |= High(S1_MEDIA_AT_BOOTUP);
  if (low & Low(S1_ENABLED)) {
    if (!(low & Low(S1_MEDIAPRESENT)) && o->SavedGetDriveStatus) {
      ULONG ignored = 0;
      // The core's own status fills in a medium this layer has not recorded yet; its second word
      // goes to a dummy so that Out keeps only the bits set here.
      if (static_cast<ULONG>(o->SavedGetDriveStatus(Drive, &ignored)) & Low(S1_MEDIAPRESENT))
        low |= Low(S1_MEDIAPRESENT);
    }
    if (o->Formatting) low |= Low(S1_BACKGROUNDFORMATTABLE);
    if (o->DriveFormatting && Out) *Out |= S2_BACKGROUNDFORMATTING;
  }
  // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return low | static_cast<ULONGLONG>(high) << 32;
}

VOID OpioInstallDriveSlots(DRIVE Drive) {
  Drive->SetConfigString = SetConfigString;
  Drive->GetConfigString = GetConfigString;
  Drive->SetConfigValue = SetConfigValue;
  Drive->GetConfigValue = GetConfigValue;
  Drive->Abort = AbortSlot;
  Drive->GetDriveCaps = GetDriveCaps;
  Drive->Destroy = Destroy;
  Drive->DisableDevice = OpioDisableDevice;
  Drive->EnableDevice = EnableDevice;
  Drive->PollMedia = OpioPollMedia;
  Drive->GetDriveProgress = OpioGetDriveProgress;
  // SavedGetDriveStatus must hold the previous slot before this store; if it held this function,
  // the presence query would call itself without end.
  Drive->GetDriveStatus = OpioGetDriveStatus;
  Drive->Unmount = OpioUnmount;
  Drive->Utility = OpioUtility;
  Drive->ReserveDevice = OpioReserveDevice;
  Drive->ReleaseDevice = OpioReleaseDevice;
  Drive->IsDeviceReserved = OpioIsDeviceReserved;
  Drive->PreventRemoval = OpioPreventRemoval;
}
