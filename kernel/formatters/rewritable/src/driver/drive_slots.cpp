// Saving, installing and restoring the drive slots the formatter serves while it holds a drive.
#include "driver/drive_slots.h"

#include <cstring>

#include "driver/formatter.h"
#include "slots/file_slots.h"

namespace udfm {

namespace {

PVOID* SlotCell(DRIVE Drive, ULONG Slot) { return reinterpret_cast<PVOID*>(Drive) + Slot; }

// The drive slots a mounted volume serves itself.
const ULONG kMountedDriveSlots[] = {UDF_SLOT(GetDriveStatus), UDF_SLOT(Unmount), UDF_SLOT(Flush),
                                    UDF_SLOT(WriteAnchors),   UDF_SLOT(Rewind),  UDF_SLOT(Utility)};
// The file and volume slots: CreateDir to SetMediaInfo in one run, then two more.
constexpr ULONG kFirstFileSlot = UDF_SLOT(CreateDir);
constexpr ULONG kLastFileSlot = UDF_SLOT(SetMediaInfo);
const ULONG kOtherFileSlots[] = {UDF_SLOT(GetMediaStats), UDF_SLOT(GetFileSystemInformation)};
// The two slots of the mount entry itself.
const ULONG kMountEntrySlots[] = {UDF_SLOT(Abort), UDF_SLOT(GetDriveProgress)};

template <typename F>
void ForEachMountedSlot(F Each) {
  for (ULONG slot : kMountedDriveSlots) Each(slot);
  for (ULONG slot = kFirstFileSlot; slot <= kLastFileSlot; slot++) Each(slot);
  for (ULONG slot : kOtherFileSlots) Each(slot);
}

}  // namespace

void SaveSlot(UdfVolume* Volume, ULONG Slot) {
  std::memcpy(&Volume->SavedSlots[Slot], SlotCell(Volume->Drive, Slot), sizeof(PVOID));
}

void RestoreSlot(UdfVolume* Volume, ULONG Slot) {
  std::memcpy(SlotCell(Volume->Drive, Slot), &Volume->SavedSlots[Slot], sizeof(PVOID));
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
