// Saving, installing and restoring the drive slots the formatter serves while it holds a drive.
#include "driver/drive_slots.h"

#include "driver/formatter.h"
#include "slots/file_slots.h"

namespace udfm {

namespace {

// The drive slots a mounted volume serves itself.
const ULONG kMountedDriveSlots[] = {UDF_SLOT(GetDriveStatus), UDF_SLOT(Unmount), UDF_SLOT(Flush),
                                    UDF_SLOT(WriteAnchors),   UDF_SLOT(Rewind),  UDF_SLOT(Utility)};
// The two slots of the mount entry itself.
const ULONG kMountEntrySlots[] = {UDF_SLOT(Abort), UDF_SLOT(GetDriveProgress)};

template <typename F>
void ForEachMountedSlot(F Each) {
  for (ULONG slot : kMountedDriveSlots) Each(slot);
  udf::ForEachFileSlot(Each);
}

}  // namespace

void SaveSlot(UdfVolume* Volume, ULONG Slot) {
  udf::SaveDriveSlot(Volume->Drive, Volume->SavedSlots, Slot);
}

void RestoreSlot(UdfVolume* Volume, ULONG Slot) {
  udf::RestoreDriveSlot(Volume->Drive, Volume->SavedSlots, Slot);
}

void SaveAndInstallMountedSlots(UdfVolume* Volume) {
  ForEachMountedSlot([&](ULONG Slot) { SaveSlot(Volume, Slot); });
  DRIVE d = Volume->Drive;
  d->GetDriveStatus = UdfGetDriveStatus;
  d->Unmount = UdfUnmount;
  d->Flush = UdfFlush;
  d->WriteAnchors = UdfWriteAnchors;
  d->Rewind = UdfRewind;
  d->Utility = UdfUtility;
  InstallFileSlots(d);
}

void RestoreAllSlots(UdfVolume* Volume) {
  ForEachMountedSlot([&](ULONG Slot) { RestoreSlot(Volume, Slot); });
  for (ULONG slot : kMountEntrySlots) RestoreSlot(Volume, slot);
}

}  // namespace udfm
