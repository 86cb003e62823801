// Saving, installing and restoring the drive slots the formatter serves while it holds a drive.
#include "driver/drive_slots.h"

#include <cstring>

#include "driver/formatter.h"

namespace udfa {

namespace {

PVOID* SlotCell(DRIVE Drive, ULONG Slot) { return reinterpret_cast<PVOID*>(Drive) + Slot; }

const ULONG kMountedDriveSlots[] = {UDFA_SLOT(Flush), UDFA_SLOT(Rewind), UDFA_SLOT(GetDriveStatus),
                                   UDFA_SLOT(Unmount), UDFA_SLOT(Utility)};
// The file and volume slots: CreateDir to SetMediaInfo in one run, then two more. Their
// routines come with the file slots; until then they stay with the layers below.
constexpr ULONG kFirstFileSlot = UDFA_SLOT(CreateDir);
constexpr ULONG kLastFileSlot = UDFA_SLOT(SetMediaInfo);
const ULONG kOtherFileSlots[] = {UDFA_SLOT(GetMediaStats), UDFA_SLOT(GetFileSystemInformation)};
const ULONG kMountEntrySlots[] = {UDFA_SLOT(Abort), UDFA_SLOT(GetDriveProgress)};

template <typename F>
void ForEachMountedSlot(F Each) {
  for (ULONG slot : kMountedDriveSlots) Each(slot);
  for (ULONG slot = kFirstFileSlot; slot <= kLastFileSlot; slot++) Each(slot);
  for (ULONG slot : kOtherFileSlots) Each(slot);
}

}  // namespace

void SaveSlot(UdfaVolume* Volume, ULONG Slot) {
  std::memcpy(&Volume->SavedSlots[Slot], SlotCell(Volume->Drive, Slot), sizeof(PVOID));
}

void RestoreSlot(UdfaVolume* Volume, ULONG Slot) {
  std::memcpy(SlotCell(Volume->Drive, Slot), &Volume->SavedSlots[Slot], sizeof(PVOID));
}

void SaveAndInstallMountedSlots(UdfaVolume* Volume) {
  ForEachMountedSlot([&](ULONG Slot) { SaveSlot(Volume, Slot); });
  DRIVE d = Volume->Drive;
  d->Flush = UdfaFlush;
  d->Rewind = UdfaRewind;
  d->GetDriveStatus = UdfaGetDriveStatus;
  d->Unmount = UdfaUnmount;
  d->Utility = UdfaUtility;
}

void RestoreAllSlots(UdfaVolume* Volume) {
  ForEachMountedSlot([&](ULONG Slot) { RestoreSlot(Volume, Slot); });
  for (ULONG slot : kMountEntrySlots) RestoreSlot(Volume, slot);
}

}  // namespace udfa
