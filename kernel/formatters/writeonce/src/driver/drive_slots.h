// The drive slots the mount entry takes over: which they are, how they are saved into the
// volume and put back, and how a formatter slot calls the entry it replaced.
#pragma once
#include <udf/drive_slots.h>

#include "volume/udfa_volume.h"

namespace udfa {

// A slot's place in the drive table, as kept in UdfaVolume::SavedSlots.
#define UDFA_SLOT(Name) UDF_DRIVE_SLOT(Name)
// The entry a slot held before the formatter replaced it.
#define UDFA_SAVED(Volume, Name) \
  reinterpret_cast<decltype(DriveOperationTable::Name)>((Volume)->SavedSlots[UDFA_SLOT(Name)])

void SaveSlot(UdfaVolume* Volume, ULONG Slot);
void RestoreSlot(UdfaVolume* Volume, ULONG Slot);
// The 28 slots a mounted volume serves: saved, and the formatter's routines installed.
void SaveAndInstallMountedSlots(UdfaVolume* Volume);
// Every slot the formatter may have replaced, the two of the mount entry included.
void RestoreAllSlots(UdfaVolume* Volume);

}  // namespace udfa
