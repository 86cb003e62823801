// Opening and closing files: the open-file map counts the core's opens of each node (the
// layer's open and close).
#include "slots/slot_entries.h"

namespace udfm {

DRIVE_FILE UdfOpen(DRIVE Drive, PathRecord* Path) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume ? udf::OpenByPath(*volume->Nodes, volume->OpenFiles, ComponentsOf(Path)) : nullptr;
}

VOID UdfClose(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime) {
  UdfVolume* volume = EnterSlot(Drive);
  if (volume) udf::CloseOpenFile(*volume->Nodes, volume->OpenFiles, NodeIdOf(File), ModifiedTime, WritableNow(*volume));
}

VOID UdfCommit(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  if (volume && FindOpenFile(volume->OpenFiles, id))
    udf::RecordModification(*volume->Nodes, id, ModifiedTime, WritableNow(*volume));
}

ULONGLONG UdfGetSize(DRIVE Drive, DRIVE_FILE File) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume ? udf::OpenFileSize(*volume->Nodes, volume->OpenFiles, NodeIdOf(File)) : 0;
}

}  // namespace udfm
