/*
 * Plays the drive access library from one script in `gState`, which a test fills and reads through
 * FakeApiStateOf. Calls that take a letter look up its FakeDrive and return 0 when the letter or
 * the drive is missing, while session calls mostly log their name and return 1. Nothing resets the
 * state here, so calls, queued notifications and drive settings last until the test clears them.
 */
#include "fake_api_state.h"

#include <cstring>

namespace {

FakeApiState gState;

// Accepts upper-case letter codes only: 'E' gives Drives[4], while 'e' or a plain index such as 4
// gives null.
FakeDrive* DriveOf(int Letter) { return Letter >= 'A' && Letter <= 'Z' ? &gState.Drives[Letter - 'A'] : nullptr; }

void Called(const char* Name) { gState.Calls.push_back(Name); }

}  // namespace

FakeApiState* FakeApiStateOf() { return &gState; }

int MekInitInstance() {
  Called("MekInitInstance");
  return gState.InstanceFails ? 0 : 1;
}
int MekInitCallbacks1(HWND) {
  Called("MekInitCallbacks1");
  return 1;
}
void MekTermInstance() { Called("MekTermInstance"); }
ULONG MekCallOnUserNotification(ZEVAPI_CALLBACK Function, PVOID Context) {
  Called("MekCallOnUserNotification");
  gState.Callback = Function;
  gState.Context = Context;
  // Ids count up from NextCallback, but only the latest function and context are kept.
  return gState.NextCallback++;
}
int MekGetUserNotificationCode(ULONG* Letter, ULONG* Code) {
  Called("MekGetUserNotificationCode");
  *Letter = *Code = 0;
  // An empty queue still returns 1, so a caller tells "nothing waiting" by the zero letter and
  // code.
  if (!gState.Notifications.empty()) {
    *Letter = gState.Notifications.front().first;
    *Code = gState.Notifications.front().second;
    gState.Notifications.pop_front();
  }
  return 1;
}
int MekCancelCallback(ULONG) {
  Called("MekCancelCallback");
  return 1;
}
int MekBlockEjectingMountedMedia() {
  Called("MekBlockEjectingMountedMedia");
  return 1;
}
int MekUnBlockEjectingMountedMedia() {
  Called("MekUnBlockEjectingMountedMedia");
  return 1;
}
int MekBlockEjectHeartbeat() {
  Called("MekBlockEjectHeartbeat");
  return 1;
}
int MekGetCurrentConfigValues(ConfigValues* Values) {
  Called("MekGetCurrentConfigValues");
  *Values = gState.Current;
  return 1;
}
int MekSetUserConfigValues(const ConfigValues* Values) {
  Called("MekSetUserConfigValues");
  gState.Pushed = *Values;
  return 1;
}
LPCSTR MekGetIniFileName() { return nullptr; }
BOOL MekGetDriveClientFolder(int Letter, LPSTR, DWORD) {
  FakeDrive* d = DriveOf(Letter);
  return d && d->Fenced;
}
int MekGetDriveCaps(int Letter, ULONG* Capabilities) {
  FakeDrive* d = DriveOf(Letter);
  if (!d || !d->Exists) return 0;
  if (Capabilities) *Capabilities = CAPS_REMOVEABLEMEDIA;
  return 1;
}
int MekGetDriveStatus2(int Letter, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance) {
  // Counted before the checks, so failed reads count too.
  ++gState.StatusReads;
  FakeDrive* d = DriveOf(Letter);
  if (!d || !d->Exists || d->StatusFails) return 0;
  // The flags change before they are copied out, so the read that brings the count to 0 already
  // reports the finished mount. A count of 0 or -1 never enters here.
  if (d->MountingReads > 0 && --d->MountingReads == 0) {
    d->Status3 &= ~(S3_BUSY | S3_MOUNTING);
    d->Status2 |= S2_RECOGNIZED;
  }
  *Status1 = d->Status1;
  *Status2 = d->Status2;
  *Status3 = d->Status3;
  *MediaInstance = 1;
  return 1;
}
int MekGetMediaStats(int Letter, MediaStats* Stats) {
  FakeDrive* d = DriveOf(Letter);
  if (!d || !d->Exists) return 0;
  *Stats = d->Stats;
  return 1;
}
int MekGetMediaInfo(int Letter, LPSTR Label, DWORD LabelSize, LPSTR, DWORD, ULONG*) {
  FakeDrive* d = DriveOf(Letter);
  if (!d || !d->Exists) return 0;
  std::strncpy(Label, d->Label.c_str(), LabelSize - 1);
  return 1;
}
ULONGLONG ZEVOperationStart(int Letter, ULONG, ULONG Type, ULONG, LPCSTR, LPCSTR, ULONG, const void*) {
  gState.Started.push_back({Letter, Type});
  // The id is the new length of the list, so the first operation gets 1 and no id is 0.
  return gState.Started.size();
}
int ZEVOperationStatus(ULONG, ULONG, OperationStatus* Status) {
  // Fields the script does not set read as 0.
  std::memset(Status, 0, sizeof *Status);
  Status->State = gState.OperationState;
  Status->Result = gState.OperationResult;
  return 1;
}
int ZEVOperationFree(ULONG, ULONG) {
  Called("ZEVOperationFree");
  return 1;
}
