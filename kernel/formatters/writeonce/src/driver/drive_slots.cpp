// Saving, installing and restoring the drive slots the formatter serves while it holds a drive.
#include "driver/drive_slots.h"

#include "driver/formatter.h"
#include "slots/slot_entries.h"

namespace udfa {

namespace {

const ULONG kMountedDriveSlots[] = {UDFA_SLOT(Flush), UDFA_SLOT(Rewind), UDFA_SLOT(GetDriveStatus),
                                   UDFA_SLOT(Unmount), UDFA_SLOT(Utility)};
const ULONG kMountEntrySlots[] = {UDFA_SLOT(Abort), UDFA_SLOT(GetDriveProgress)};

template <typename F>
void ForEachMountedSlot(F Each) {
  for (ULONG slot : kMountedDriveSlots) Each(slot);
  udf::ForEachFileSlot(Each);
}

}  // namespace

void SaveSlot(UdfaVolume* Volume, ULONG Slot) {
  udf::SaveDriveSlot(Volume->Drive, Volume->SavedSlots, Slot);
}

void RestoreSlot(UdfaVolume* Volume, ULONG Slot) {
  udf::RestoreDriveSlot(Volume->Drive, Volume->SavedSlots, Slot);
}

void SaveAndInstallMountedSlots(UdfaVolume* Volume) {
  ForEachMountedSlot([&](ULONG Slot) { SaveSlot(Volume, Slot); });
  DRIVE d = Volume->Drive;
  d->Flush = UdfaFlush;
  d->Rewind = UdfaRewind;
  d->GetDriveStatus = UdfaGetDriveStatus;
  d->Unmount = UdfaUnmount;
  d->Utility = UdfaUtility;
  InstallFileSlots(d);
}

void RestoreAllSlots(UdfaVolume* Volume) {
  ForEachMountedSlot([&](ULONG Slot) { RestoreSlot(Volume, Slot); });
  for (ULONG slot : kMountEntrySlots) RestoreSlot(Volume, slot);
}

}  // namespace udfa
