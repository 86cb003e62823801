// Creating files, named streams and directories.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfm {

namespace {
// Revision from which a named stream shares the unique ID of its file.
constexpr USHORT kStreamsShareUniqueId = 0x200;

// The checks every creation makes; the parent of the new node on success.
bool ReadyToCreate(UdfVolume* Volume, const WCHAR* const* Path, udf::NodeInfo* Parent) {
  if (!Volume || !Path || !Path[0]) return false;
  if (!HasRoomFor(*Volume, kCreateMarginBlocks)) return false;
  NoteActivity(*Volume);
  ULONG existing;
  if (Volume->Nodes->LookupPath(Path, &existing)) return false;
  if (!LookupParent(*Volume, Path, Parent)) return false;
  // Streams hang below plain files only; the Non-Allocatable Space belongs to the volume, and
  // a program never makes one of its own.
  if (Parent->Attributes & (udf::NODE_NON_ALLOCATABLE | udf::NODE_STREAM)) return false;
  return !(Parent->Id == Volume->Nodes->GetRoot() && udf::IsNonAllocatableName(LastComponent(Path)));
}
}  // namespace

BOOLEAN UdfCreateDir(DRIVE Drive, PathRecord* Path, LONG Time) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo parent;
  if (!ReadyToCreate(volume, components, &parent) || parent.Kind != udf::NODE_DIRECTORY) return FALSE;
  if (!OpenIntegrity(*volume)) return FALSE;
  udf::NodeValues values{udf::NODE_DIRECTORY, udf::NODE_ARCHIVE, Time, Time, 0, volume->NextUniqueIdValue(),
                         UnallocatedIcb(*volume)};
  ULONG id;
  bool failedAfterInsert = false;
  if (!volume->Nodes->CreateByPath(components, values, true, &id, &failedAfterInsert)) {
    if (failedAfterInsert) fscore::ReportException(RESULT_NORESOURCES);
    return FALSE;
  }
  volume->DirectoryCount++;
  return TRUE;
}

DRIVE_FILE UdfCreate(DRIVE Drive, PathRecord* Path, LONG Time) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo parent;
  if (!ReadyToCreate(volume, components, &parent)) return nullptr;
  if (!OpenIntegrity(*volume)) return nullptr;
  bool stream = parent.Kind == udf::NODE_FILE;
  bool sharesId = stream && volume->Revision >= kStreamsShareUniqueId;
  ULONGLONG uniqueId = sharesId ? parent.UniqueId : volume->NextUniqueIdValue();
  udf::NodeValues values{udf::NODE_FILE, udf::NODE_ARCHIVE, Time, Time, 0, uniqueId, UnallocatedIcb(*volume)};
  ULONG id;
  if (!volume->Nodes->CreateByPath(components, values, true, &id, nullptr)) {
    // The path and its parent were there a moment ago: what failed was memory.
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  if (!InsertOpenFile(volume->OpenFiles, id, Time)) {
    volume->Nodes->DeletePath(components);
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  if (!sharesId) volume->FileCount++;
  return FileOfNode(id);
}

}  // namespace udfm
