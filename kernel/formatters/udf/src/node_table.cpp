// The node table: node records, names, directories' child arrays, paths, creation, deletion
// and renaming. Every public operation holds the table's lock; the volume hears that the
// queue became busy only once the outermost operation has let the lock go.
#include <fscore/operation.h>
#include <udf/names.h>
#include <udf/node_table.h>

#include <cstring>

#include "heap_arrays.h"
#include "node_table_lock.h"

namespace udf {

namespace {
// The count includes the null that ends a split path, so SplitLast accepts paths of up to 130
// components and refuses the 131st.
constexpr ULONG kMaxPathComponents = 131;

ULONG TextLength(const WCHAR* Text) {
  ULONG n = 0;
  while (Text[n]) n++;
  return n;
}

// Too long for a node's long name (which also holds names that need 16-bit characters).
bool NameTooLong(const WCHAR* Name) {
  // The length is counted in WCHAR units. A name that needs 16-bit characters must pass both
  // limits, any other name only the first.
  ULONG length = TextLength(Name);
  return length > kMaxLongName || (NeedsUnicode16(Name) && length > kMaxLongName16);
}

// The list without its last component; false for the empty list.
bool SplitLast(const WCHAR* const* Path, const WCHAR** Parent, const WCHAR** Last) {
  // Parent must have room for kMaxPathComponents entries. Only pointers are copied, so the
  // caller's strings must outlive the split lists. For {a, b, c} Parent becomes {a, b} and Last is
  // c; for {a} Parent is empty, which WalkPath resolves to the root.
  ULONG n = 0;
  while (Path[n]) {
    if (n + 1 >= kMaxPathComponents) return false;
    Parent[n] = Path[n];
    n++;
  }
  if (n == 0) return false;
  *Last = Path[n - 1];
  Parent[n - 1] = nullptr;
  return true;
}
}  // namespace

NodeTable::NodeTable(NodeVolume* Owner, RecordStore* Store, NodeSpaceBudget* Space)
    : Volume(Owner), Budget(Space), Nodes(Store), Lock(SemAlloc()) {}

NodeTable::~NodeTable() {
  ClearQueue();
  IndexClear();
  Extents.Clear();
  AedBlocks.Clear();
  SemFree(Lock);
}

void NodeTable::Clear() {
  TableLock guard(this);
  Extents.Clear();
  AedBlocks.Clear();
  Nodes->Clear();
  IndexClear();
  // Write-once media: the budget is planned afresh with the volume, so nothing is given back.
  if (Budget) ClearQueue();
  // With no nodes left, no kept tail differs from its node's own number, so GetShortName may use
  // its quick way again.
  DisplacedTails_ = 0;
}

// A record holds the header, the long name in WCHARs, the short name in bytes, then the tail:
// child ids for a directory, 12-byte entries for a file. With a long name of 5 characters and no
// short name, the tail begins 10 bytes after the header.
ULONG NodeTable::TailOffset(const NodeHeader& Header) const {
  return sizeof(NodeHeader) + Header.LongNameLength * sizeof(WCHAR) + ShortNameBytes(Header);
}

// The header of a record that passes the checks; the tail's size.
bool NodeTable::ReadHeader(ULONG Id, NodeHeader* Header, ULONG* TailSize) {
  // Deleted nodes keep their record number with a length of 0, so this test is also what makes a
  // stale id fail.
  ULONG length = Nodes->RecordLength(Id);
  if (length < sizeof(NodeHeader)) return false;
  Nodes->ReadBytes(Id, 0, Header, sizeof(NodeHeader));
  return HeaderFits(*Header, length, TailSize);
}

// Whether a header read from a record of Length bytes passes the checks; the tail's size.
bool NodeTable::HeaderFits(const NodeHeader& Header, ULONG Length, ULONG* TailSize) const {
  // The kind and the short name's size are checked before TailOffset is relied on, as both come
  // from the record itself.
  if (Header.Kind > NODE_FILE || ShortNameBytes(Header) > kMaxShortNameBytes) return false;
  ULONG tail = TailOffset(Header);
  if (Length < tail) return false;
  ULONG size = Length - tail;
  // The tail must be a whole number of entries: 4 bytes for each child id in a directory, 12 for
  // each entry of a file. A directory tail of 10 bytes is refused, one of 12 bytes is three slots.
  if (size % (Header.Kind == NODE_DIRECTORY ? 4 : 12)) return false;
  if (TailSize) *TailSize = size;
  return true;
}

bool NodeTable::StoreHeader(ULONG Id, const NodeHeader& Header) {
  // The record only grows when it cannot hold a header yet. For a node that already has one this
  // returns true, which is why many callers ignore the result.
  if (Nodes->RecordLength(Id) < sizeof(NodeHeader) && !Nodes->ResizeRecord(Id, sizeof(NodeHeader))) return false;
  Nodes->WriteBytes(Id, 0, &Header, sizeof(Header));
  return true;
}

// With Load set, a node still marked NODE_NOT_READ is first filled in by the volume. Without it,
// the caller gets the header as it stands in memory.
bool NodeTable::ReadNode(ULONG Id, NodeHeader* Header, ULONG* TailSize, bool Load) {
  TableLock guard(this);
  if (!ReadHeader(Id, Header, TailSize)) return false;
  if (!Load || Header->State != NODE_NOT_READ) return true;
  // A loader that asks for the node it is loading, or loads without end, gets it as it is.
  for (ULONG i = 0; i < LoadNesting_; i++)
    if (Loading_[i] == Id) return true;
  if (LoadNesting_ == sizeof(Loading_) / sizeof(Loading_[0])) return true;
  // Loading_ is a stack of the ids being loaded. LoadNode may come back into this table while the
  // entry is there, and the scan above then stops it from loading the same node again.
  Loading_[LoadNesting_++] = Id;
  bool loaded = Volume->LoadNode(Id, Header->Icb);
  LoadNesting_--;
  // The loader may have rewritten the record, so the header and the tail size are read again
  // instead of using the copies from before the load.
  if (!loaded || !ReadHeader(Id, Header, TailSize)) return false;
  // A loader that leaves the state alone would cause another load at each access; marking the node
  // present ends that. After a failed load the state is not touched here.
  if (Header->State == NODE_NOT_READ) {
    Header->State = NODE_PRESENT;
    StoreHeader(Id, *Header);
  }
  return true;
}

// Stores a header and, unless LongName is null, replaces the name as well. EmptySlots and
// ShortNameTail in the caller's header are ignored: the table's own values count, so a header copy
// taken earlier cannot bring back old ones.
bool NodeTable::WriteNode(ULONG Id, const NodeHeader& Header, const WCHAR* LongName) {
  TableLock guard(this);
  NodeHeader header = Header;
  header.EmptySlots = 0;
  header.ShortNameTail = 0;
  if (Nodes->RecordLength(Id) >= sizeof(NodeHeader)) {
    NodeHeader stored;
    Nodes->ReadBytes(Id, 0, &stored, sizeof(stored));
    header.EmptySlots = stored.EmptySlots;
    // The alias's tail goes with the name it was chosen for.
    if (!LongName) header.ShortNameTail = stored.ShortNameTail;
  }
  if (LongName) {
    if (NameTooLong(LongName)) {
      fscore::ReportException(RESULT_NAMETOOLONG);
      return false;
    }
    ULONG length = TextLength(LongName);
    NodeHeader old{};
    // oldArea covers both stored names, since the new long name replaces the two together. It is
    // cut to the record's real length below, so the later delete cannot reach past the end.
    ULONG oldArea = 0;
    if (Nodes->RecordLength(Id) >= sizeof(NodeHeader)) {
      Nodes->ReadBytes(Id, 0, &old, sizeof(old));
      oldArea = old.LongNameLength * sizeof(WCHAR) + ShortNameBytes(old);
      if (sizeof(NodeHeader) + oldArea > Nodes->RecordLength(Id)) oldArea = Nodes->RecordLength(Id) - sizeof(NodeHeader);
    } else if (!Nodes->ResizeRecord(Id, sizeof(NodeHeader))) {
      return false;
    }
    ULONG newArea = length * sizeof(WCHAR);
    // Bytes are inserted or deleted right behind the header, so the tail moves along unharmed.
    // Going from 3 characters to 5 means 6 bytes become 10, and 4 are inserted. Until StoreHeader
    // runs, the stored lengths do not match the record, so nothing may parse the record in
    // between.
    if (newArea > oldArea) {
      if (!Nodes->InsertBytes(Id, sizeof(NodeHeader), nullptr, newArea - oldArea)) return false;
    } else {
      Nodes->DeleteBytes(Id, sizeof(NodeHeader), oldArea - newArea);
    }
    Nodes->WriteBytes(Id, sizeof(NodeHeader), LongName, newArea);
    header.LongNameLength = UCHAR(length);
    header.ShortNameLength = 0;
  }
  return StoreHeader(Id, header);
}

// Characters counts the terminating null. A longer name is cut and the call still succeeds: a
// buffer of 4 receives 3 characters. GetNameLength gives the full length beforehand.
bool NodeTable::GetName(ULONG Id, WCHAR* Buffer, ULONG Characters) {
  TableLock guard(this);
  if (Characters == 0) return false;
  Buffer[0] = 0;
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return false;
  ULONG n;
  if (header.LongNameLength) {
    n = header.LongNameLength < Characters - 1 ? header.LongNameLength : Characters - 1;
    Nodes->ReadBytes(Id, sizeof(NodeHeader), Buffer, n * sizeof(WCHAR));
  } else {
    char shortName[kMaxShortNameBytes];
    // ReadHeader has already refused records whose short name exceeds kMaxShortNameBytes, so n
    // cannot overrun shortName.
    n = ShortNameBytes(header) < Characters - 1 ? ShortNameBytes(header) : Characters - 1;
    Nodes->ReadBytes(Id, sizeof(NodeHeader), shortName, n);
    // The step through UCHAR prevents sign extension: the byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (ULONG i = 0; i < n; i++) Buffer[i] = WCHAR(UCHAR(shortName[i]));
  }
  Buffer[n] = 0;
  return true;
}

ULONG NodeTable::GetNameLength(ULONG Id, UCHAR* Kind) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return 0;
  if (Kind) *Kind = header.Kind;
  return header.LongNameLength ? header.LongNameLength : ShortNameBytes(header);
}

// Counts slots, not children. Slots emptied by RemoveChild are included, so a caller that walks
// them must skip the ids that are 0. The directory is not loaded here.
ULONG NodeTable::GetChildCount(ULONG Directory) {
  TableLock guard(this);
  NodeHeader header;
  ULONG tail;
  if (!ReadHeader(Directory, &header, &tail) || header.Kind != NODE_DIRECTORY) return 0;
  return tail / sizeof(ULONG);
}

// Returns 0 for an empty slot, an index out of range or a node that is no directory. No child can
// have that id, because the root takes the first record.
ULONG NodeTable::GetChild(ULONG Directory, ULONG Index) {
  TableLock guard(this);
  NodeHeader header;
  ULONG tail;
  if (!ReadHeader(Directory, &header, &tail) || header.Kind != NODE_DIRECTORY || Index >= tail / sizeof(ULONG))
    return 0;
  ULONG child = 0;
  Nodes->ReadBytes(Directory, TailOffset(header) + Index * sizeof(ULONG), &child, sizeof(child));
  return child;
}

// The directory is loaded first, since the index can only answer for children that have been
// added. Child is written only on success.
bool NodeTable::FindChild(ULONG Directory, const WCHAR* Name, ULONG* Child) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadNode(Directory, &header, nullptr, true) || header.Kind != NODE_DIRECTORY) return false;
  ULONG found;
  if (!IndexFind(Directory, Name, &found) || !ReadHeader(found, &header, nullptr)) return false;
  *Child = found;
  return true;
}

// Follows Path from the root, loading each node on the way. An empty path gives the root, with the
// root as its own parent. Meeting StopId makes the walk fail. The outputs are set only when the
// whole path was found, and each may be null.
bool NodeTable::WalkPath(const WCHAR* const* Path, NodeHeader* Header, ULONG* Found, ULONG* Parent, ULONG StopId) {
  TableLock guard(this);
  ULONG current = Root, parent = Root;
  NodeHeader header;
  if (!ReadNode(current, &header, nullptr, true)) return false;
  for (ULONG i = 0; Path[i]; i++) {
    // A file met before the last component continues in its stream directory.
    ULONG directory = current;
    if (header.Kind == NODE_FILE) {
      if (!header.StreamDirectory) return false;
      directory = header.StreamDirectory;
    }
    ULONG next;
    // Rename passes the moved node as StopId, so a directory cannot be moved into its own subtree.
    if (!FindChild(directory, Path[i], &next) || next == StopId) return false;
    // This is the directory that was searched, so for a named stream it is the stream directory
    // and not the file. DeletePath depends on that to remove the child from the right array.
    parent = directory;
    current = next;
    if (!ReadNode(current, &header, nullptr, true)) return false;
  }
  if (Header) *Header = header;
  if (Found) *Found = current;
  if (Parent) *Parent = parent;
  return true;
}

bool NodeTable::LookupPath(const WCHAR* const* Path, ULONG* Found) {
  return WalkPath(Path, nullptr, Found, nullptr, 0xFFFFFFFF);
}

bool NodeTable::AddChild(ULONG Directory, ULONG Child, bool QueueIt) {
  TableLock guard(this);
  NodeHeader header;
  ULONG tail;
  if (!ReadHeader(Directory, &header, &tail) || header.Kind != NODE_DIRECTORY) return false;
  // Room in the index is made before the record changes, because IndexAdd below has no result to
  // test. A failure here leaves the directory as it was.
  if (Child != Root && !IndexReserve(Directory)) return false;
  ULONG at = TailOffset(header);
  ULONG slots = tail / sizeof(ULONG), slot = slots;
  // Only a directory that lost children has empty slots to fill: the others just grow, so a
  // directory of many children is built without a search for each.
  for (ULONG i = 0; header.EmptySlots && i < slots; i++) {
    ULONG id;
    Nodes->ReadBytes(Directory, at + i * sizeof(ULONG), &id, sizeof(id));
    if (id == 0) {
      slot = i;
      break;
    }
  }
  const ULONG emptyBefore = header.EmptySlots;
  if (slot < slots) {
    Nodes->WriteBytes(Directory, at + slot * sizeof(ULONG), &Child, sizeof(Child));
    header.EmptySlots--;
  } else {
    if (!Nodes->InsertBytes(Directory, at + tail, &Child, sizeof(Child))) return false;
    header.EmptySlots = 0;  // a count that found no empty slot was wrong
  }
  // With QueueIt set the header is stored further down anyway. Otherwise it is written only when
  // the count changed, which spares a write for each child that is simply appended.
  if (header.EmptySlots != emptyBefore && !QueueIt) StoreHeader(Directory, header);
  if (Child != Root) IndexAdd(Directory, Child);  // room was reserved above
  if (QueueIt) {
    header.State = NODE_CHANGED;
    StoreHeader(Directory, header);
    QueueLocked(Directory, header.Depth, nullptr);
  }
  return true;
}

// Takes a child out of the directory's array and the index and queues the directory. The child's
// own record is left alone, so Rename can use this for the old parent of a moved node.
bool NodeTable::RemoveChild(ULONG Directory, ULONG Child) {
  TableLock guard(this);
  NodeHeader header;
  ULONG tail;
  if (!ReadHeader(Directory, &header, &tail) || header.Kind != NODE_DIRECTORY) return false;
  ULONG at = TailOffset(header), slots = tail / sizeof(ULONG);
  ULONG slot = slots;
  for (ULONG i = 0; i < slots; i++) {
    ULONG id;
    Nodes->ReadBytes(Directory, at + i * sizeof(ULONG), &id, sizeof(id));
    if (id == Child) {
      slot = i;
      break;
    }
  }
  if (slot == slots) return false;
  if (slot + 1 == slots) {
    // The last slot goes together with the empty slots before it.
    ULONG first = slot;
    while (first > 0) {
      ULONG id;
      Nodes->ReadBytes(Directory, at + (first - 1) * sizeof(ULONG), &id, sizeof(id));
      if (id) break;
      first--;
    }
    // For slots {5, 0, 0, 9}, removing 9 gives slot 3 and first 1: three slots are deleted and
    // EmptySlots falls by the 2 that had been empty before.
    Nodes->DeleteBytes(Directory, at + first * sizeof(ULONG), (slots - first) * sizeof(ULONG));
    header.EmptySlots = header.EmptySlots > slot - first ? header.EmptySlots - (slot - first) : 0;
  } else {
    // A slot in the middle is zeroed and not cut out, so the ids behind it keep their positions.
    // The count raised here is what makes AddChild look for the slot later.
    const ULONG zero = 0;
    Nodes->WriteBytes(Directory, at + slot * sizeof(ULONG), &zero, sizeof(zero));
    header.EmptySlots++;
  }
  header.State = NODE_CHANGED;
  StoreHeader(Directory, header);
  QueueLocked(Directory, header.Depth, nullptr);
  IndexRemove(Directory, Child);
  return true;
}

// The callers hold the lock; this takes none. Checked loads the parent, refuses a name already
// there, takes the depth from the parent and queues both nodes. Unchecked creation does none of
// this: it uses the caller's depth and leaves the node marked unread, so that the first loading
// access reads it.
bool NodeTable::CreateNode(ULONG Directory, const WCHAR* Name, const NodeValues& Values, ULONG Depth, bool Checked,
                           ULONG* Created, bool* FailedAfterInsert) {
  if (FailedAfterInsert) *FailedAfterInsert = false;
  if (Name && NameTooLong(Name)) {
    fscore::ReportException(RESULT_NAMETOOLONG);
    return false;
  }
  NodeHeader parent;
  if (!ReadHeader(Directory, &parent, nullptr)) return false;
  if (Checked) {
    // Named streams too: a second stream of the same name would shadow the first.
    if (!ReadNode(Directory, &parent, nullptr, true)) return false;
    // Only a stream may have a parent that is not a directory, as when a file gets its stream
    // directory.
    if (!(Values.Attributes & NODE_STREAM) && parent.Kind != NODE_DIRECTORY) return false;
    ULONG existing;
    if (Name && parent.Kind == NODE_DIRECTORY && FindChild(Directory, Name, &existing)) return false;
    Depth = parent.Depth;
  }
  // Records are appended, so the count before the append is the new node's id. Ids of deleted
  // nodes are not used again by this route.
  ULONG id = Nodes->RecordCount();
  if (!Nodes->AppendRecord()) return false;
  NodeHeader header{};
  header.Kind = Values.Kind;
  header.CreationTime = Values.CreationTime;
  header.ModificationTime = Values.ModificationTime;
  header.Size = Values.Size;
  header.UniqueId = Values.UniqueId;
  header.Attributes = Values.Attributes & NODE_CREATABLE_ATTRIBUTES;
  header.Icb = Values.Icb;
  header.State = Checked ? NODE_CHANGED : NODE_NOT_READ;
  header.Parent = Directory;
  header.Depth = Depth + 1;
  header.AllocationRecord = NewAllocationRecord();
  bool ok = header.AllocationRecord != 0xFFFFFFFF;
  // Only a direct child of the root, in a table without a budget, is tested for this name. The
  // volume is given its id as well as the flag being set.
  if (ok && !Budget && Directory == Root && IsNonAllocatableName(Name)) {
    header.Attributes |= NODE_NON_ALLOCATABLE;
    Volume->RememberNonAllocatable(id);
  }
  ok = ok && StoreHeader(id, header) && WriteNode(id, header, Name ? Name : u"");
  // A file has no child array. Its stream directory hangs on the StreamDirectory field, which the
  // caller sets once it has the id.
  if (ok && parent.Kind != NODE_FILE) ok = AddChild(Directory, id, Checked);
  if (!ok) {
    // The record is emptied, not removed, so its number stays taken and ReadHeader refuses it from
    // now on.
    Nodes->ResizeRecord(id, 0);
    if (FailedAfterInsert) *FailedAfterInsert = true;
    return false;
  }
  if (Checked) QueueLocked(id, header.Depth, nullptr);
  *Created = id;
  return true;
}

bool NodeTable::CreateInDirectory(ULONG Directory, const WCHAR* Name, const NodeValues& Values, ULONG Depth,
                                  bool Checked, ULONG* Created, bool* FailedAfterInsert) {
  TableLock guard(this);
  return CreateNode(Directory, Name, Values, Depth, Checked, Created, FailedAfterInsert);
}

bool NodeTable::CreateByPath(const WCHAR* const* Path, const NodeValues& Values, bool Checked, ULONG* Created,
                             bool* FailedAfterInsert) {
  TableLock guard(this);
  if (FailedAfterInsert) *FailedAfterInsert = false;
  const WCHAR* parentPath[kMaxPathComponents];
  const WCHAR* name;
  if (!SplitLast(Path, parentPath, &name)) return false;
  NodeHeader parent;
  ULONG directory;
  // The parent must exist already; missing directories on the way are not created. If it turns out
  // to be a file, the last component names a stream of that file.
  if (!WalkPath(parentPath, &parent, &directory, nullptr, 0xFFFFFFFF)) return false;
  NodeValues values = Values;
  if (parent.Kind == NODE_FILE) {
    // A named stream: in the file's stream directory, made on first use.
    if (!parent.StreamDirectory) {
      NodeValues streams{NODE_DIRECTORY, NODE_STREAM, Values.CreationTime, Values.ModificationTime, 0, 0, Extent{}};
      streams.Icb.SetKind(ExtentUnallocated);
      ULONG streamDirectory;
      if (!CreateNode(directory, nullptr, streams, parent.Depth, Checked, &streamDirectory, FailedAfterInsert))
        return false;
      // CreateNode does not link a stream directory to its file, so the link is made here. Without
      // it the next stream would get a second stream directory.
      parent.StreamDirectory = streamDirectory;
      StoreHeader(directory, parent);
    }
    directory = parent.StreamDirectory;
    values.Attributes |= NODE_STREAM;
  }
  return CreateNode(directory, name, values, parent.Depth, Checked, Created, FailedAfterInsert);
}

// Deletes files, and stream directories by their id. Ordinary directories are refused here and go
// through DeletePath, which checks that they are empty.
bool NodeTable::DeleteNode(ULONG Id) {
  TableLock guard(this);
  NodeHeader header;
  if (Id == Root || !ReadHeader(Id, &header, nullptr)) return false;
  if (header.Kind == NODE_FILE) {
    // Only files are taken out of a child array; a stream directory was never put into one.
    RemoveChild(header.Parent, Id);
  } else if (!(header.Attributes & NODE_STREAM)) {
    return false;
  }
  // The queue entry goes before the record is emptied, so the queue does not keep an id whose
  // record has no header.
  UnqueueNode(Id);
  Nodes->ResizeRecord(Id, 0);
  return true;
}

bool NodeTable::DeletePath(const WCHAR* const* Path) {
  TableLock guard(this);
  NodeHeader header;
  ULONG id, parent;
  if (!Path[0] || !WalkPath(Path, &header, &id, &parent, 0xFFFFFFFF)) return false;
  // The walk has loaded the directory, so its slots are known. Slots holding 0 do not count: a
  // directory with nothing but emptied slots may be deleted.
  if (header.Kind == NODE_DIRECTORY)
    for (ULONG i = 0, n = GetChildCount(id); i < n; i++)
      if (GetChild(id, i)) return false;  // not empty
  if (!RemoveChild(parent, id)) return false;
  UnqueueNode(id);
  Nodes->ResizeRecord(id, 0);
  return true;
}

// Renames and moves. A moved node is indexed under its new name in its new parent; room in the
// index is made before anything changes, so the name write is the one step that can fail.
bool NodeTable::Rename(const WCHAR* const* NewPath, const WCHAR* const* OldPath, bool* FailedAfterChange) {
  if (FailedAfterChange) *FailedAfterChange = false;
  const WCHAR* newParentPath[kMaxPathComponents];
  const WCHAR* oldParentPath[kMaxPathComponents];
  const WCHAR *newName, *oldName;
  if (!SplitLast(NewPath, newParentPath, &newName) || !SplitLast(OldPath, oldParentPath, &oldName)) return false;
  if (NameTooLong(newName)) {
    fscore::ReportException(RESULT_NAMETOOLONG);
    return false;
  }
  TableLock guard(this);
  NodeHeader node;
  ULONG id, oldParent;
  if (!WalkPath(OldPath, &node, &id, &oldParent, 0xFFFFFFFF) || id == Root) return false;
  ULONG newParent = oldParent;
  NodeHeader parent;
  // Equal parent lists mean a plain rename. Otherwise the new parent is looked up on its own, and
  // it must be a directory: a node cannot be moved straight below a file.
  bool move = !NameListsEqual(newParentPath, oldParentPath);
  if (move) {
    if (!WalkPath(newParentPath, &parent, &newParent, nullptr, id) || parent.Kind != NODE_DIRECTORY) return false;
  } else if (!ReadNode(newParent, &parent, nullptr, true)) {
    return false;
  }
  ULONG existing;
  // Finding the node itself is no conflict, so a new name that the index matches to the old one is
  // allowed.
  if (FindChild(newParent, newName, &existing) && existing != id) return false;
  if (!IndexReserve(newParent)) return false;
  // Kept for undoing a failed name write and for telling afterwards whether the depth changed.
  NodeHeader old = node;
  IndexRemove(oldParent, id);
  // The node is in both child arrays from here until the old parent lets go of it at the end. A
  // failure in between therefore still leaves it reachable in its old place.
  if (move && !AddChild(newParent, id, true)) {
    IndexAdd(oldParent, id);
    return false;
  }
  if (move) IndexRemove(newParent, id);  // indexed again below, under the new name
  node.Parent = newParent;
  node.Depth = parent.Depth + 1;
  if (!WriteNode(id, node, newName)) {
    if (move) RemoveChild(newParent, id);
    StoreHeader(id, old);
    IndexAdd(oldParent, id);
    if (FailedAfterChange) *FailedAfterChange = true;
    return false;
  }
  IndexAdd(newParent, id);
  // A move between directories of equal depth leaves the depths below as they are, so the walk is
  // skipped.
  if (node.Depth != old.Depth) UpdateSubtreeDepths(id);
  if (move) {
    RemoveChild(oldParent, id);
  } else {
    // Only in a plain rename is this copy of the parent's header still current. In a move AddChild
    // has already stored and queued the new parent, perhaps with another EmptySlots, which writing
    // the copy back would undo.
    parent.State = NODE_CHANGED;
    StoreHeader(newParent, parent);
    QueueLocked(newParent, parent.Depth, nullptr);
  }
  return true;
}

// After a move, the depths below the moved node (as far as they are in memory) and the queue
// entries of the moved nodes, so that the flush still writes deeper entries first. Iterative, and bounded by the number of records.
void NodeTable::UpdateSubtreeDepths(ULONG Id) {
  // Only nodes already waiting are queued again, with their new depth. A changed depth alone does
  // not make a node due for writing.
  auto requeue = [&](ULONG Node, ULONG Depth) {
    if (FindQueued(Node)) QueueLocked(Node, Depth, nullptr);
  };
  NodeHeader moved;
  if (ReadHeader(Id, &moved, nullptr)) requeue(Id, moved.Depth);
  ULONG capacity = 64, count = 0;
  auto* stack = AllocateHeapArray<ULONG>(capacity);
  if (!stack) return;
  stack[count++] = Id;
  // Each visit takes one node off the stack, and there are at most as many visits as records, so
  // entries that form a loop cannot keep this running.
  for (ULONG visits = 0; count && visits < Nodes->RecordCount(); visits++) {
    ULONG node = stack[--count];
    NodeHeader header;
    if (!ReadHeader(node, &header, nullptr)) continue;
    // A directory's children, or a file's stream directory.
    bool directory = header.Kind == NODE_DIRECTORY;
    for (ULONG i = 0, n = directory ? GetChildCount(node) : 1; i < n; i++) {
      // Nothing is loaded here. If the moved node now has depth 4, its children get 5 and theirs
      // 6, down to the directories whose children have not been read.
      ULONG child = directory ? GetChild(node, i) : header.StreamDirectory;
      NodeHeader childHeader;
      if (!child || !ReadHeader(child, &childHeader, nullptr)) continue;
      childHeader.Depth = header.Depth + 1;
      StoreHeader(child, childHeader);
      requeue(child, childHeader.Depth);
      if (count == capacity) {
        if (!ResizeHeapArray(stack, ULONGLONG(capacity) * 2)) break;
        capacity *= 2;
      }
      stack[count++] = child;
    }
  }
  Rtl::free(stack);
}

// ArchiveFlag decides more than the archive bit: only with it is the node marked changed and
// queued for writing. Without it, the new values are just stored in the table.
bool NodeTable::SetNodeAttributes(ULONG Id, UCHAR KeepMask, UCHAR SetBits, LocalTime CreationTime,
                                  LocalTime ModificationTime, ULONGLONG Size, bool ArchiveFlag) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadNode(Id, &header, nullptr, true)) return false;
  NodeHeader updated = header;
  // KeepMask picks the old bits that survive, then SetBits are added. Old attributes 0x23 with
  // KeepMask 0xF0 and SetBits 0x01 give 0x21.
  updated.Attributes = UCHAR(SetBits | (KeepMask & header.Attributes));
  updated.CreationTime = CreationTime;
  updated.ModificationTime = ModificationTime;
  updated.Size = Size;
  // Write-once callers pass the archive bit themselves.
  if (ArchiveFlag && !Budget && ModificationTime != header.ModificationTime) updated.Attributes |= NODE_ARCHIVE;
  bool hiddenChanged = (updated.Attributes ^ header.Attributes) & NODE_HIDDEN;
  // The hidden bit is set back to its old value for this comparison, so changed reports
  // differences in the other fields only.
  NodeHeader withoutHidden = updated;
  withoutHidden.Attributes = UCHAR((withoutHidden.Attributes & ~NODE_HIDDEN) | (header.Attributes & NODE_HIDDEN));
  bool changed = std::memcmp(&withoutHidden, &header, sizeof(header)) != 0;
  if (ArchiveFlag) updated.State = NODE_CHANGED;
  if (changed || ArchiveFlag || hiddenChanged) StoreHeader(Id, updated);
  if (ArchiveFlag && !QueueLocked(Id, updated.Depth, nullptr)) return false;
  // The root is left out because it has no parent directory to hold an entry for it.
  if (hiddenChanged && Id != Root) {
    // The hidden flag is recorded in the parent's entry for the node.
    NodeHeader parent;
    if (ReadHeader(updated.Parent, &parent, nullptr)) {
      parent.State = NODE_CHANGED;
      StoreHeader(updated.Parent, parent);
      QueueLocked(updated.Parent, parent.Depth, nullptr);
    }
  }
  return true;
}

// The label is kept as the root's long name, so the length limits for names apply to it. A null
// Label leaves the stored one as it is.
bool NodeTable::SetLabel(const WCHAR* Label) {
  TableLock guard(this);
  NodeHeader root;
  if (!ReadHeader(Root, &root, nullptr) || !WriteNode(Root, root, Label)) return false;
  Volume->MarkFileSetChanged();
  return QueueLocked(Root, 0, nullptr);
}

// Works only on an empty table, so the root gets the first record. Its state is present from the
// start, so ReadNode will not ask the volume to load it. Parent and Depth stay 0 from the cleared
// header.
bool NodeTable::CreateRoot(const WCHAR* Label, LocalTime Time, const Extent& Icb) {
  TableLock guard(this);
  if (Nodes->RecordCount() != 0 || !Nodes->AppendRecord()) return false;
  NodeHeader root{};
  root.Kind = NODE_DIRECTORY;
  root.State = NODE_PRESENT;
  root.CreationTime = root.ModificationTime = Time;
  root.Icb = Icb;
  root.AllocationRecord = NewAllocationRecord();
  return root.AllocationRecord != 0xFFFFFFFF && WriteNode(Root, root, Label ? Label : u"");
}

// Answers from memory without loading the node; each output may be null.
bool NodeTable::GetIcb(ULONG Id, Extent* Icb, ULONG* Depth, UCHAR* Kind) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return false;
  if (Icb) *Icb = header.Icb;
  if (Depth) *Depth = header.Depth;
  if (Kind) *Kind = header.Kind;
  return true;
}

// Changes the location in memory only: the node's state is left alone and nothing is queued.
bool NodeTable::SetIcb(ULONG Id, const Extent& Icb) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return false;
  header.Icb = Icb;
  return StoreHeader(Id, header);
}

// Reads a node and, for a directory, its whole subtree, depth first in slot order. The walk is
// iterative and never enters a directory whose entry it has read already, nor one deeper than
// kMaxTreeDepth below the start, so a directory entry that names an ancestor cannot run on.
bool NodeTable::LoadSubtree(ULONG Id) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadNode(Id, &header, nullptr, true)) return false;
  ULONG startDepth = header.Depth;
  struct Pending {
    ULONG Id;
  };
  ULONG capacity = 64, count = 0;
  auto* stack = AllocateHeapArray<Pending>(capacity);
  ULONGLONG* visited = nullptr;
  ULONG visitedCount = 0, visitedCapacity = 0;
  auto push = [&](ULONG Node) {
    if (count == capacity) {
      if (!ResizeHeapArray(stack, ULONGLONG(capacity) * 2)) return false;
      capacity *= 2;
    }
    stack[count++] = Pending{Node};
    return true;
  };
  // Directory entries already read, by their location; false when it was there already.
  auto firstVisit = [&](const Extent& Icb) {
    // Entries with a negative partition number have no location to compare, so they count as new
    // each time; the depth limit still bounds the walk through them.
    if (Icb.Partition < 0) return true;
    // The partition fills the upper half and the block the lower, so equal keys mean the same
    // place. Partition 1, block 0x20 gives 0x100000020.
    ULONGLONG key = (ULONGLONG(USHORT(Icb.Partition)) << 32) | Icb.Block;
    ULONG low = 0, high = visitedCount;
    while (low < high) {
      ULONG mid = (low + high) / 2;
      if (visited[mid] < key) low = mid + 1;
      else high = mid;
    }
    if (low < visitedCount && visited[low] == key) return false;
    if (visitedCount == visitedCapacity) {
      ULONG grownCapacity = visitedCapacity ? visitedCapacity * 2 : 64;
      if (!ResizeHeapArray(visited, grownCapacity)) return false;
      visitedCapacity = grownCapacity;
    }
    // The keys stay sorted, which the binary search above needs. low is the place of the first
    // larger key, and everything from there moves up by one.
    std::memmove(visited + low + 1, visited + low, SIZE_T(visitedCount - low) * sizeof(ULONGLONG));
    visited[low] = key;
    visitedCount++;
    return true;
  };
  if (stack && header.Kind == NODE_DIRECTORY && firstVisit(header.Icb)) push(Id);
  // An abort request ends the walk early and the function still returns true, so the result does
  // not prove that the whole subtree was read.
  while (stack && count && !Volume->AbortRequested()) {
    ULONG directory = stack[--count].Id;
    ULONG slots = GetChildCount(directory);
    // Children are pushed from the last slot to the first, so the stack hands back the one in the
    // lowest slot first.
    for (ULONG i = slots; i-- > 0;) {
      ULONG child = GetChild(directory, i);
      NodeHeader childHeader;
      // Files are read here as well, but only directories go on the stack. A child that cannot be
      // read is skipped and the walk goes on.
      if (!child || !ReadNode(child, &childHeader, nullptr, true)) continue;
      // Depth is measured from the starting node: with a start at depth 2, a child at depth 5
      // counts as 3.
      if (childHeader.Kind != NODE_DIRECTORY || childHeader.Depth - startDepth > kMaxTreeDepth) continue;
      if (firstVisit(childHeader.Icb) && !push(child)) break;
    }
  }
  Rtl::free(stack);
  Rtl::free(visited);
  return true;
}

}  // namespace udf
