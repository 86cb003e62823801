// Deleting files with their named streams, and empty directories. Every block a deleted node
// held goes onto the volume's freed list; the next commit returns them to the bitmap.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfm {

namespace {
// Attributes that protect a file unless the caller's mask allows them; read-only always does.
constexpr UCHAR kProtectingAttributes = udf::NODE_READ_ONLY | udf::NODE_HIDDEN | udf::NODE_SYSTEM;
constexpr ULONG kStreamsShareUniqueId = 0x200;

void Decrement(ULONG& Count) {
  if (Count) Count--;
}

// Removes a node that is not in the name index (a stream or a stream directory); its blocks
// were gathered before.
void DropNode(UdfVolume& Volume, ULONG Id) {
  Volume.Nodes->DeleteNode(Id);
  Volume.Nodes->UnqueueNode(Id);
}

// The blocks of a file's named streams and of their directory, gathered as the file's own.
bool GatherStreamStorage(UdfVolume& Volume, ULONG StreamDirectory, ExtentList* Out) {
  NodeTable& nodes = *Volume.Nodes;
  for (ULONG i = 0, n = nodes.GetChildCount(StreamDirectory); i < n; i++)
    if (ULONG stream = nodes.GetChild(StreamDirectory, i))
      if (!GatherNodeStorage(Volume, stream, Out)) return false;
  return GatherNodeStorage(Volume, StreamDirectory, Out);
}

bool AnyStreamOpen(UdfVolume& Volume, ULONG StreamDirectory) {
  NodeTable& nodes = *Volume.Nodes;
  for (ULONG i = 0, n = nodes.GetChildCount(StreamDirectory); i < n; i++) {
    ULONG stream = nodes.GetChild(StreamDirectory, i);
    if (stream && FindOpenFile(Volume.OpenFiles, stream)) return true;
  }
  return false;
}

// The checks both deletions make first; the node the path names on success. The auto-flush
// deadline restarts even when the volume refuses the change.
bool ReadyToDelete(UdfVolume* Volume, const WCHAR* const* Path, udf::NodeInfo* Info) {
  if (!Volume || !Path) return false;
  NoteActivity(*Volume);
  return HasRoomFor(*Volume, kNoMargin) && Path[0] && Volume->Nodes->GetAttribs(Path, Info);
}
}  // namespace

BOOLEAN UdfDeleteDir(DRIVE Drive, PathRecord* Path) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!ReadyToDelete(volume, components, &info)) return FALSE;
  NodeTable& nodes = *volume->Nodes;
  if (info.Kind != udf::NODE_DIRECTORY || (info.Attributes & udf::NODE_STREAM)) return FALSE;
  for (ULONG i = 0, n = nodes.GetChildCount(info.Id); i < n; i++)
    if (nodes.GetChild(info.Id, i)) return FALSE;
  if (!OpenIntegrity(*volume)) return FALSE;
  ExtentList storage;
  if (!GatherNodeStorage(*volume, info.Id, &storage)) {
    fscore::ReportException(RESULT_NORESOURCES);
    return FALSE;
  }
  if (!nodes.DeletePath(components)) {
    storage.Clear();
    return FALSE;
  }
  ReleaseGathered(*volume, storage);
  nodes.UnqueueNode(info.Id);
  Decrement(volume->DirectoryCount);
  return TRUE;
}

BOOLEAN UdfDelete(DRIVE Drive, PathRecord* Path, ULONG AttributeMask) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!ReadyToDelete(volume, components, &info)) return FALSE;
  NodeTable& nodes = *volume->Nodes;
  udf::NodeHeader header;
  if (!nodes.ReadNode(info.Id, &header, nullptr, true)) return FALSE;
  if (header.Kind != udf::NODE_FILE || (header.Attributes & udf::NODE_NON_ALLOCATABLE)) return FALSE;
  if (FindOpenFile(volume->OpenFiles, info.Id)) return FALSE;
  UCHAR allowed = UCHAR(AttributeMask & ~ULONG(udf::NODE_READ_ONLY));
  if (header.Attributes & kProtectingAttributes & ~allowed) return FALSE;
  ULONG streams = header.StreamDirectory;
  if (streams && AnyStreamOpen(*volume, streams)) return FALSE;
  if (!OpenIntegrity(*volume)) return FALSE;
  // Nothing is freed or dropped before the path is gone: a delete that fails keeps it all.
  ExtentList storage;
  if ((streams && !GatherStreamStorage(*volume, streams, &storage)) ||
      !GatherNodeStorage(*volume, info.Id, &storage)) {
    storage.Clear();
    fscore::ReportException(RESULT_NORESOURCES);
    return FALSE;
  }
  if (!nodes.DeletePath(components)) {
    storage.Clear();
    return FALSE;
  }
  if (streams) {
    // From the last slot down, so that removing a slot never moves one still to visit.
    for (ULONG i = nodes.GetChildCount(streams); i-- > 0;)
      if (ULONG stream = nodes.GetChild(streams, i)) DropNode(*volume, stream);
    DropNode(*volume, streams);
  }
  ReleaseGathered(*volume, storage);
  nodes.UnqueueNode(info.Id);
  // A named stream took a unique ID of its own only on older revisions.
  bool counted = !(header.Attributes & udf::NODE_STREAM) || volume->Revision < kStreamsShareUniqueId;
  if (counted) Decrement(volume->FileCount);
  return TRUE;
}

}  // namespace udfm
