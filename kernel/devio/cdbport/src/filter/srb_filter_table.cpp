// The engine's table of drives below its filter devices, with the one ownership record.
// Guarded by one spin lock, because PnP removal and the workers' lookups run on different threads.
#include "filter/srb_platform.h"

#include "driver/cdbport_data.h"

namespace {

// The destructor drops the lock on each return path, after the return value has been read. The
// lock is not recursive and raises to DISPATCH_LEVEL, so code under it must not wait or call
// another function of this table.
struct Locked {
  KIRQL Old;
  Locked() { KeAcquireSpinLock(&g_FilterLock, &Old); }
  ~Locked() { KeReleaseSpinLock(&g_FilterLock, Old); }
};

bool Matches(const CdbDriveAddress& A, UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun) {
  return A.Port == Port && A.Path == Path && A.Target == Target && A.Lun == Lun;
}

}  // namespace

NTSTATUS CdbFilterTableAdd(PDEVICE_OBJECT FilterDevice, const CdbDriveAddress* Address) {
  if (Address == nullptr || Address->LowerDevice == nullptr) return STATUS_INVALID_PARAMETER;
  Locked hold;
  if (g_FilterCount >= CDB_FILTER_TABLE_SIZE) return STATUS_INSUFFICIENT_RESOURCES;
  g_Filters[g_FilterCount++] = CdbFilterEntry{FilterDevice, *Address, FALSE, FALSE, 0};
  return STATUS_SUCCESS;
}

VOID CdbFilterTableRemove(PDEVICE_OBJECT FilterDevice) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    if (g_Filters[i].FilterDevice != FilterDevice) continue;
    if (g_OwnedFilter == FilterDevice) g_OwnedFilter = nullptr;
    // Shifting keeps creation order but renumbers: removing entry 1 of four moves 2 to 1 and 3 to
    // 2, so an index holds only until the next removal.
    for (ULONG j = i + 1; j < g_FilterCount; ++j) g_Filters[j - 1] = g_Filters[j];
    --g_FilterCount;
    return;
  }
}

ULONG CdbFilterTableCount() {
  Locked hold;
  return g_FilterCount;
}

PDEVICE_OBJECT CdbFilterTableTakeLast() {
  Locked hold;
  if (g_FilterCount == 0) return nullptr;
  PDEVICE_OBJECT device = g_Filters[--g_FilterCount].FilterDevice;
  if (g_OwnedFilter == device) g_OwnedFilter = nullptr;
  return device;
}

// The copied LowerDevice carries no reference; CdbReferenceOurDevice pins it before use.
QRESULT CdbFilterAddress(ULONG Index, CdbDriveAddress* Address) {
  Locked hold;
  if (Index >= g_FilterCount) return CDB_PAST_LAST_DRIVE;
  *Address = g_Filters[Index].Address;
  return 0;
}

BOOLEAN CdbReferenceOurDevice(PDEVICE_OBJECT Lower) {
  if (Lower == nullptr) return FALSE;
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    if (g_Filters[i].Address.LowerDevice == Lower && !g_Filters[i].Stuck) {
      // Taken under the lock, so no removal can slip in between the match and the reference. The
      // caller owes the dereference.
      ObReferenceObject(Lower);
      return TRUE;
    }
  }
  return FALSE;
}

// A later claim of kind 2 replaces the owner, while other kinds leave it alone. The caller must
// drop the returned reference itself, since CdbReleaseDevice clears only the ownership record.
PDEVICE_OBJECT CdbClaimDevice(USHORT CallerKind, UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    if (!Matches(g_Filters[i].Address, Port, Path, Target, Lun)) continue;
    // Kernel clients share the drive with the class driver; user-mode clients take it over.
    if (CallerKind == 2) g_OwnedFilter = g_Filters[i].FilterDevice;
    ObReferenceObject(g_Filters[i].Address.LowerDevice);
    return g_Filters[i].Address.LowerDevice;
  }
  return nullptr;
}

VOID CdbMarkDriveStuck(PDEVICE_OBJECT Lower) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    if (g_Filters[i].Address.LowerDevice == Lower) g_Filters[i].Stuck = TRUE;
  }
}

VOID CdbReleaseDevice() {
  Locked hold;
  g_OwnedFilter = nullptr;
}

PDEVICE_OBJECT CdbOwnedFilterDevice() {
  Locked hold;
  return g_OwnedFilter;
}

VOID CdbMarkUnitAttention(UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    if (Matches(g_Filters[i].Address, Port, Path, Target, Lun)) g_Filters[i].Marked = TRUE;
  }
}

BOOLEAN CdbTakeUnitAttentionMark(PDEVICE_OBJECT FilterDevice) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    // Test and clear share one lock hold, so one mark is taken once, and marks set repeatedly
    // before that count as one.
    if (g_Filters[i].FilterDevice == FilterDevice && g_Filters[i].Marked) {
      g_Filters[i].Marked = FALSE;
      return TRUE;
    }
  }
  return FALSE;
}

VOID CdbNoteMediumChange(PDEVICE_OBJECT Device) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    // A count, unlike a flag, lets several clients notice the same change: one that saved 3 finds
    // 4, and CdbExecuteSrb then answers Q_NEW_MEDIA while its guard is set.
    if (g_Filters[i].FilterDevice == Device || g_Filters[i].Address.LowerDevice == Device) ++g_Filters[i].MediumChanges;
  }
}

ULONG CdbMediumChangeCount(PDEVICE_OBJECT Lower) {
  Locked hold;
  for (ULONG i = 0; i < g_FilterCount; ++i) {
    if (g_Filters[i].Address.LowerDevice == Lower) return g_Filters[i].MediumChanges;
  }
  // A saved count of 0 also matches a drive that has left the table; CdbExecuteSrb then stops at
  // CdbReferenceOurDevice with Q_NO_DRIVE.
  return 0;
}
