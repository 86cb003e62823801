// The engine's table of drives below its filter devices, with the one ownership record.
// Guarded by one spin lock, because PnP removal and the workers' lookups run on different threads.
#include "cdbport/srb_platform.h"

namespace {

struct FilterEntry {
  PDEVICE_OBJECT FilterDevice;
  CdbDriveAddress Address;
  BOOLEAN Marked;
};

KSPIN_LOCK gLock = 0;  // a zeroed spin lock is a released one
FilterEntry gTable[CDB_FILTER_TABLE_SIZE];
ULONG gCount = 0;
PDEVICE_OBJECT gOwned = nullptr;  // filter device the engine owns, or null

struct Locked {
  KIRQL Old;
  Locked() { KeAcquireSpinLock(&gLock, &Old); }
  ~Locked() { KeReleaseSpinLock(&gLock, Old); }
};

bool Matches(const CdbDriveAddress& A, UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun) {
  return A.Port == Port && A.Path == Path && A.Target == Target && A.Lun == Lun;
}

}  // namespace

NTSTATUS CdbFilterTableAdd(PDEVICE_OBJECT FilterDevice, const CdbDriveAddress* Address) {
  if (Address == nullptr || Address->LowerDevice == nullptr) return STATUS_INVALID_PARAMETER;
  Locked hold;
  if (gCount >= CDB_FILTER_TABLE_SIZE) return STATUS_INSUFFICIENT_RESOURCES;
  gTable[gCount++] = FilterEntry{FilterDevice, *Address, FALSE};
  return STATUS_SUCCESS;
}

VOID CdbFilterTableRemove(PDEVICE_OBJECT FilterDevice) {
  Locked hold;
  for (ULONG i = 0; i < gCount; ++i) {
    if (gTable[i].FilterDevice != FilterDevice) continue;
    if (gOwned == FilterDevice) gOwned = nullptr;
    for (ULONG j = i + 1; j < gCount; ++j) gTable[j - 1] = gTable[j];
    --gCount;
    return;
  }
}

ULONG CdbFilterTableCount() {
  Locked hold;
  return gCount;
}

PDEVICE_OBJECT CdbFilterTableTakeLast() {
  Locked hold;
  if (gCount == 0) return nullptr;
  PDEVICE_OBJECT device = gTable[--gCount].FilterDevice;
  if (gOwned == device) gOwned = nullptr;
  return device;
}

USHORT CdbFilterAddress(ULONG Index, CdbDriveAddress* Address) {
  Locked hold;
  if (Index >= gCount) return 0x1C95;
  *Address = gTable[Index].Address;
  return 0;
}

BOOLEAN CdbReferenceOurDevice(PDEVICE_OBJECT Lower) {
  if (Lower == nullptr) return FALSE;
  Locked hold;
  for (ULONG i = 0; i < gCount; ++i) {
    if (gTable[i].Address.LowerDevice == Lower) {
      ObReferenceObject(Lower);
      return TRUE;
    }
  }
  return FALSE;
}

PDEVICE_OBJECT CdbClaimDevice(USHORT CallerKind, UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun) {
  Locked hold;
  for (ULONG i = 0; i < gCount; ++i) {
    if (!Matches(gTable[i].Address, Port, Path, Target, Lun)) continue;
    // Kernel clients share the drive with the class driver; user-mode clients take it over.
    if (CallerKind == 2) gOwned = gTable[i].FilterDevice;
    ObReferenceObject(gTable[i].Address.LowerDevice);
    return gTable[i].Address.LowerDevice;
  }
  return nullptr;
}

VOID CdbReleaseDevice() {
  Locked hold;
  gOwned = nullptr;
}

PDEVICE_OBJECT CdbOwnedFilterDevice() {
  Locked hold;
  return gOwned;
}

VOID CdbMarkUnitAttention(UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun) {
  Locked hold;
  for (ULONG i = 0; i < gCount; ++i) {
    if (Matches(gTable[i].Address, Port, Path, Target, Lun)) gTable[i].Marked = TRUE;
  }
}

BOOLEAN CdbTakeUnitAttentionMark(PDEVICE_OBJECT FilterDevice) {
  Locked hold;
  for (ULONG i = 0; i < gCount; ++i) {
    if (gTable[i].FilterDevice == FilterDevice && gTable[i].Marked) {
      gTable[i].Marked = FALSE;
      return TRUE;
    }
  }
  return FALSE;
}
