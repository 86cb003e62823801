// The drive slots a UDF formatter takes over while it holds a drive: a slot's place in the drive
// table, saving it into the formatter's array and putting it back, and the file and volume
// slots both formatters serve.
#pragma once
#include <fscore/drive_table.h>

#include <cstddef>
#include <cstring>

namespace udf {

constexpr ULONG kDriveSlotCount = sizeof(DriveOperationTable) / sizeof(PVOID);

#define UDF_DRIVE_SLOT(Name) ULONG(offsetof(DriveOperationTable, Name) / sizeof(PVOID))

inline void SaveDriveSlot(DRIVE Drive, PVOID* Saved, ULONG Slot) {
  std::memcpy(&Saved[Slot], reinterpret_cast<PVOID*>(Drive) + Slot, sizeof(PVOID));
}

inline void RestoreDriveSlot(DRIVE Drive, const PVOID* Saved, ULONG Slot) {
  std::memcpy(reinterpret_cast<PVOID*>(Drive) + Slot, &Saved[Slot], sizeof(PVOID));
}

// CreateDir to SetMediaInfo in one run, then GetMediaStats and GetFileSystemInformation.
template <typename F>
void ForEachFileSlot(F Each) {
  for (ULONG slot = UDF_DRIVE_SLOT(CreateDir); slot <= UDF_DRIVE_SLOT(SetMediaInfo); slot++) Each(slot);
  Each(UDF_DRIVE_SLOT(GetMediaStats));
  Each(UDF_DRIVE_SLOT(GetFileSystemInformation));
}

}  // namespace udf
