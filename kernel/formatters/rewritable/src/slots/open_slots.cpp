// Opening and closing files: the open-file map counts the core's opens of each node.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfm {

namespace {
// A close or commit with a time records it as the file's modification time. An unchanged
// time, or a volume that cannot be written, leaves the node as it is, so that reading a file
// queues nothing to write.
void RecordModification(UdfVolume& Volume, ULONG Id, const LONGLONG* ModifiedTime) {
  if (!ModifiedTime) return;
  udf::NodeInfo info;
  LocalTime time = LocalTime(*ModifiedTime);
  if (!Volume.Nodes->GetNodeInfo(Id, &info) || info.ModificationTime == time || !WritableNow(Volume)) return;
  Volume.Nodes->SetNodeAttributes(Id, 0xFF, 0, info.CreationTime, time, info.Size, true);
}
}  // namespace

DRIVE_FILE UdfOpen(DRIVE Drive, PathRecord* Path) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!volume || !components || !volume->Nodes->GetAttribs(components, &info)) return nullptr;
  if (info.Kind != udf::NODE_FILE || (info.Attributes & udf::NODE_NON_ALLOCATABLE)) return nullptr;
  if (OpenFile* open = FindOpenFile(volume->OpenFiles, info.Id)) {
    open->RefCount++;
    return FileOfNode(info.Id);
  }
  if (!InsertOpenFile(volume->OpenFiles, info.Id, info.ModificationTime)) {
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  return FileOfNode(info.Id);
}

VOID UdfClose(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  OpenFile* open = volume ? FindOpenFile(volume->OpenFiles, id) : nullptr;
  if (!open) return;
  RecordModification(*volume, id, ModifiedTime);
  if (--open->RefCount == 0) RemoveOpenFile(volume->OpenFiles, id);
}

VOID UdfCommit(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  if (volume && FindOpenFile(volume->OpenFiles, id)) RecordModification(*volume, id, ModifiedTime);
}

ULONGLONG UdfGetSize(DRIVE Drive, DRIVE_FILE File) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  if (!volume || !FindOpenFile(volume->OpenFiles, id)) return 0;
  udf::NodeAccess access;
  if (!volume->Nodes->BeginNodeAccess(id, &access)) return 0;
  ULONGLONG size = access.Header.TotalLength;
  volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  return size;
}

}  // namespace udfm
