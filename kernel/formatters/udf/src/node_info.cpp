// The node table's attribute queries and setters by path.
#include <udf/node_table.h>

#include "node_table_lock.h"

namespace udf {

// Answers attribute questions about nodes and changes attributes by path, reading node headers and
// allocation maps from the table's record stores. Each operation holds a TableLock, which nests,
// so one method can call another under its own guard; the notice that the queue became busy goes
// out only when the outermost guard ends.
bool NodeTable::GetNodeInfo(ULONG Id, NodeInfo* Info) { return GetNodeInfo(Id, Info, true); }

bool NodeTable::GetNodeInfo(ULONG Id, NodeInfo* Info, bool WithUniqueId) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadNode(Id, &header, nullptr, WithUniqueId)) return false;
  *Info = NodeInfo{};
  if (header.LongNameLength) GetName(Id, Info->LongName, kMaxLongName + 1);
  // The short name lies in the record straight after the long name's characters, which have no
  // terminator there.
  if (ShortNameBytes(header))
    Nodes->ReadBytes(Id, sizeof(NodeHeader) + header.LongNameLength * sizeof(WCHAR), Info->ShortName,
                     ShortNameBytes(header));
  Info->Kind = header.Kind;
  Info->Attributes = header.Attributes;
  Info->CreationTime = header.CreationTime;
  Info->ModificationTime = header.ModificationTime;
  Info->Size = header.Size;
  Info->UniqueId = WithUniqueId ? header.UniqueId : 0;
  Info->Link = header.Link;
  Info->Id = Id;
  return true;
}

bool NodeTable::GetAttribs(const WCHAR* const* Path, NodeInfo* Info) {
  TableLock guard(this);
  ULONG id;
  return LookupPath(Path, &id) && GetNodeInfo(id, Info);
}

bool NodeTable::EnumerateChild(ULONG Directory, ULONG Index, NodeInfo* Info) {
  TableLock guard(this);
  // False means the index is past the last child; a child id of 0 within range gives true with a
  // blank Info, so a listing goes on.
  if (Index >= GetChildCount(Directory)) return false;
  ULONG child = GetChild(Directory, Index);
  if (child) return GetNodeInfo(child, Info);
  *Info = NodeInfo{};
  return true;
}

// Adds up the lengths held in the allocation maps, not the headers' Size; a node whose header
// can't be read counts as 0.
ULONGLONG NodeTable::SizeWithStreams(ULONG Id) {
  TableLock guard(this);
  auto mapLength = [&](ULONG Node, NodeHeader* Header) -> ULONGLONG {
    AllocationHeader map{};
    if (!ReadHeader(Node, Header, nullptr)) return 0;
    Extents.ReadBytes(Header->AllocationRecord, 0, &map, sizeof(map));
    return map.TotalLength;
  };
  NodeHeader header;
  ULONGLONG total = mapLength(Id, &header);
  if (header.Kind == NODE_FILE && header.StreamDirectory)
    for (ULONG i = 0, n = GetChildCount(header.StreamDirectory); i < n; i++)
      if (ULONG stream = GetChild(header.StreamDirectory, i)) {
        NodeHeader streamHeader;
        total += mapLength(stream, &streamHeader);
      }
  return total;
}

bool NodeTable::SetAttributesByPath(const WCHAR* const* Path, UCHAR KeepMask, UCHAR SetBits,
                                    LocalTime ModificationTime, LocalTime CreationTime) {
  TableLock guard(this);
  NodeHeader header;
  ULONG id;
  if (!WalkPath(Path, &header, &id, nullptr, 0xFFFFFFFF)) return false;
  // With old attributes 0x03, KeepMask 0xFE and SetBits 0x04 this gives 0x02 | 0x04 = 0x06.
  UCHAR attributes = UCHAR(SetBits | (KeepMask & header.Attributes));
  // Also true when nothing changes at all, so such a call doesn't queue the node.
  bool onlyHidden = ((attributes ^ header.Attributes) & ~NODE_HIDDEN) == 0 &&
                    ModificationTime == header.ModificationTime && CreationTime == header.CreationTime;
  if (!SetNodeAttributes(id, KeepMask, SetBits, CreationTime, ModificationTime, header.Size, false)) return false;
  // A change of the hidden bit alone changes the parent's entry, not the node's own.
  if (onlyHidden) return true;
  // The header is read again because the copy from WalkPath predates SetNodeAttributes, and
  // storing it would bring back the old values.
  if (!ReadHeader(id, &header, nullptr)) return false;
  header.State = NODE_CHANGED;
  StoreHeader(id, header);
  return QueueLocked(id, header.Depth, nullptr);
}

}  // namespace udf
