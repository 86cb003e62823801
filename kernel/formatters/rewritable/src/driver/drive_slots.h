// The drive slots the mount entry takes over: which they are, how they are saved into the
// volume and put back, and how a formatter slot calls the entry it replaced.
#pragma once
#include <udf/drive_slots.h>

#include "volume/udf_volume.h"

namespace udfm {

// A slot's place in the drive table, as kept in UdfVolume::SavedSlots.
#define UDF_SLOT(Name) UDF_DRIVE_SLOT(Name)
// The entry a slot held before the formatter replaced it.
#define UDF_SAVED(Volume, Name) \
  reinterpret_cast<decltype(DriveOperationTable::Name)>((Volume)->SavedSlots[UDF_SLOT(Name)])

void SaveSlot(UdfVolume* Volume, ULONG Slot);
void RestoreSlot(UdfVolume* Volume, ULONG Slot);
// The slots a mounted volume serves: the six drive slots and the 23 file and volume slots.
void SaveAndInstallMountedSlots(UdfVolume* Volume);
// Every slot the formatter may have replaced, the two of the mount entry included.
void RestoreAllSlots(UdfVolume* Volume);

}  // namespace udfm
