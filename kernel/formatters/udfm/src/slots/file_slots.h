// The file and volume slots the formatter installs on a mounted drive, and the map of open
// files they keep.
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

struct OpenFile {
  ULONG RefCount;
  ULONG Reserved;
  LocalTime Time;
  ULONG NodeId;
};

struct OpenFileMap {
  ULONG Count;
  struct Item {
    ULONG Key;
    OpenFile* Value;
  }* Items;
  ULONG Capacity;
};

OpenFileMap* CreateOpenFileMap();
void DestroyOpenFileMap(OpenFileMap* Map);
OpenFile* FindOpenFile(OpenFileMap* Map, ULONG NodeId);

// Fills the 23 file and volume slots of a drive table with the formatter's entries.
void InstallFileSlots(DriveOperationTable* Table);

}  // namespace udfm
