// Creating files, named streams and directories: each new node gets a fresh entry of the
// allocation table, placed when the node is first written back.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
// Revision from which a named stream shares the unique ID of its file.
constexpr USHORT kStreamsShareUniqueId = 0x200;

// The checks every creation makes, then the common steps of a change; the parent of the new
// node on success.
bool ReadyToCreate(UdfaVolume* Volume, const WCHAR* const* Path, udf::NodeInfo* Parent) {
  if (!Volume || !Path || !Path[0]) return false;
  ULONG existing;
  if (Volume->Nodes->LookupPath(Path, &existing)) return false;
  if (!udf::LookupParent(*Volume->Nodes, Path, Parent) || (Parent->Attributes & udf::NODE_STREAM)) return false;
  return BeginChange(*Volume, BlocksToBytes(*Volume, kCreateMarginBlocks));
}

// Makes the node; its table entry is given back when the node could not be made.
bool CreateNode(UdfaVolume& Volume, const WCHAR* const* Path, udf::NodeValues& Values, ULONG* Id) {
  if (!NewNodeIcb(Volume, &Values.Icb)) return false;
  bool failedAfterInsert = false;
  if (Volume.Nodes->CreateByPath(Path, Values, true, Id, &failedAfterInsert)) return true;
  if (failedAfterInsert) {
    fscore::ReportException(RESULT_NORESOURCES);
    return false;
  }
  FreeNodeIcb(Volume, Values.Icb);
  return false;
}
}  // namespace

BOOLEAN UdfaCreateDir(DRIVE Drive, PathRecord* Path, LONG Time) {
  UdfaVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo parent;
  if (!ReadyToCreate(volume, components, &parent) || parent.Kind != udf::NODE_DIRECTORY) return FALSE;
  udf::NodeValues values{udf::NODE_DIRECTORY, udf::NODE_ARCHIVE, Time, Time, 0, volume->NextUniqueIdValue(), {}};
  ULONG id;
  if (!CreateNode(*volume, components, values, &id)) return FALSE;
  volume->NumberOfDirectories++;
  EndChange(*volume);
  return TRUE;
}

DRIVE_FILE UdfaCreate(DRIVE Drive, PathRecord* Path, LONG Time) {
  UdfaVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo parent;
  if (!ReadyToCreate(volume, components, &parent)) return nullptr;
  const bool stream = parent.Kind == udf::NODE_FILE;
  ULONGLONG uniqueId = 0;
  if (stream && volume->Revision >= kStreamsShareUniqueId) {
    udf::NodeInfo file;
    if (!volume->Nodes->GetNodeInfo(parent.Id, &file, true)) return nullptr;
    uniqueId = file.UniqueId;
  } else {
    uniqueId = volume->NextUniqueIdValue();
  }
  udf::NodeValues values{udf::NODE_FILE, udf::NODE_ARCHIVE, Time, Time, 0, uniqueId, {}};
  ULONG id;
  if (!CreateNode(*volume, components, values, &id)) return nullptr;
  if (!udf::InsertOpenFile(volume->OpenFiles, id, Time)) {
    volume->Nodes->DeletePath(components);
    FreeNodeIcb(*volume, values.Icb);
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  if (!stream) volume->NumberOfFiles++;
  EndChange(*volume);
  return FileOfNode(id);
}

}  // namespace udfa
