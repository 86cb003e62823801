// Deleting files with their named streams, and empty directories. Nothing on the medium is
// given back: a deleted node's table entry becomes free for the next node, and the blocks
// promised to a file that grew return to the unreserved space.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
// Attributes that protect a file unless the caller's mask allows them; read-only always does.
constexpr UCHAR kProtectingAttributes = udf::NODE_READ_ONLY | udf::NODE_HIDDEN | udf::NODE_SYSTEM;
constexpr USHORT kStreamsShareUniqueId = 0x200;

void Decrement(ULONG& Count) {
  if (Count) Count--;
}

// Cuts a file's map to nothing, so that what it was promised is given back.
void CutMap(UdfaVolume& Volume, ULONG Id) {
  udf::NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Id, &access)) return;
  ExtentList dropped;
  Volume.Nodes->SetFileSize(&access, 0, &dropped);
  dropped.Clear();
  Volume.Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
}

bool AnyStreamOpen(UdfaVolume& Volume, ULONG StreamDirectory) {
  udf::NodeTable& nodes = *Volume.Nodes;
  for (ULONG i = 0, n = nodes.GetChildCount(StreamDirectory); i < n; i++) {
    ULONG stream = nodes.GetChild(StreamDirectory, i);
    if (stream && FindOpenFile(Volume.OpenFiles, stream)) return true;
  }
  return false;
}

// Every stream of a file and their directory go, each with its table entry.
void DeleteStreams(UdfaVolume& Volume, ULONG StreamDirectory) {
  udf::NodeTable& nodes = *Volume.Nodes;
  // From the last slot down, so that removing a slot never moves one still to visit.
  for (ULONG i = nodes.GetChildCount(StreamDirectory); i-- > 0;) {
    ULONG stream = nodes.GetChild(StreamDirectory, i);
    if (!stream) continue;
    CutMap(Volume, stream);
    FreeNodeEntry(Volume, stream);
    nodes.DeleteNode(stream);
  }
  FreeNodeEntry(Volume, StreamDirectory);
  nodes.DeleteNode(StreamDirectory);
}
}  // namespace

BOOLEAN UdfaDeleteDir(DRIVE Drive, PathRecord* Path) {
  UdfaVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!volume || !components || !components[0] || !volume->Nodes->GetAttribs(components, &info)) return FALSE;
  udf::NodeTable& nodes = *volume->Nodes;
  if (info.Kind != udf::NODE_DIRECTORY || (info.Attributes & udf::NODE_STREAM)) return FALSE;
  for (ULONG i = 0, n = nodes.GetChildCount(info.Id); i < n; i++)
    if (nodes.GetChild(info.Id, i)) return FALSE;
  if (!BeginChange(*volume, BlocksToBytes(*volume, kChangeMarginBlocks))) return FALSE;
  Extent icb;
  const bool haveIcb = nodes.GetIcb(info.Id, &icb, nullptr, nullptr);
  if (!nodes.DeletePath(components)) return FALSE;
  if (haveIcb) FreeNodeIcb(*volume, icb);
  Decrement(volume->NumberOfDirectories);
  EndChange(*volume);
  return TRUE;
}

BOOLEAN UdfaDelete(DRIVE Drive, PathRecord* Path, ULONG AttributeMask) {
  UdfaVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!volume || !components || !components[0] || !volume->Nodes->GetAttribs(components, &info)) return FALSE;
  udf::NodeTable& nodes = *volume->Nodes;
  udf::NodeHeader header;
  if (!nodes.ReadNode(info.Id, &header, nullptr, true) || header.Kind != udf::NODE_FILE) return FALSE;
  if (FindOpenFile(volume->OpenFiles, info.Id)) return FALSE;
  const UCHAR allowed = UCHAR(AttributeMask & ~ULONG(udf::NODE_READ_ONLY));
  if (header.Attributes & kProtectingAttributes & ~allowed) return FALSE;
  const ULONG streams = header.StreamDirectory;
  if (streams && AnyStreamOpen(*volume, streams)) return FALSE;
  if (!BeginChange(*volume, BlocksToBytes(*volume, kChangeMarginBlocks))) return FALSE;
  Extent icb;
  const bool haveIcb = nodes.GetIcb(info.Id, &icb, nullptr, nullptr);
  CutMap(*volume, info.Id);
  if (!nodes.DeletePath(components)) return FALSE;
  // The streams go once the file is gone: a delete that fails keeps them.
  if (streams) DeleteStreams(*volume, streams);
  if (haveIcb) FreeNodeIcb(*volume, icb);
  // A named stream took a unique ID of its own only on older revisions.
  if (!(header.Attributes & udf::NODE_STREAM) || volume->Revision < kStreamsShareUniqueId)
    Decrement(volume->NumberOfFiles);
  EndChange(*volume);
  return TRUE;
}

}  // namespace udfa
