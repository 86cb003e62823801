// The queue of changed nodes, deepest first, with the blocks reserved for writing each entry.
#include <udf/node_table.h>

#include <runtime/memory.h>

#include "heap_arrays.h"
#include "node_table_lock.h"

namespace udf {

namespace {
// Sizes of a file entry with its extended attributes (before 2.00) and of an extended entry.
constexpr ULONG kFileEntryBytes = 232;
constexpr ULONG kExtendedEntryBytes = 216;
constexpr ULONG kAllocationDescriptorBytes = 16;
constexpr ULONG kAllocationExtentHeader = 40;  // 24-byte descriptor rounded with its tag slack
constexpr ULONG kParentIdentifierBytes = 40;
constexpr ULONG kIdentifierBytes = 38;

ULONG CeilDiv(ULONGLONG Value, ULONG By) { return ULONG((Value + By - 1) / By); }
}  // namespace

TableLock::TableLock(NodeTable* Table) : Table_(Table) {
  SemLock(Table->Lock);
  Table->LockDepth++;
}

TableLock::~TableLock() {
  bool notify = --Table_->LockDepth == 0 && Table_->BusyPending;
  if (notify) Table_->BusyPending = false;
  SemUnlock(Table_->Lock);
  if (notify) Table_->Volume->QueueBecameBusy();
}

PartitionSpace* NodeTable::PartitionOf(const Extent& Icb) {
  if (Icb.Partition < 0) return nullptr;
  return FindPartition(Volume->Partitions(), ULONG(Icb.Partition));
}

ULONG NodeTable::EntryBlockCount(ULONG Id) {
  TableLock guard(this);
  NodeHeader header;
  ULONG tail;
  if (!ReadHeader(Id, &header, &tail) || BlockSize <= kAllocationExtentHeader) return 0;
  // Write-once media count every entry at the larger size, whatever the revision.
  ULONG h = Budget || Volume->UdfRevision() < UDF_REVISION_200 ? kFileEntryBytes : kExtendedEntryBytes;
  if (header.Kind == NODE_FILE) {
    AllocationHeader map{};
    Extents.ReadBytes(header.AllocationRecord, 0, &map, sizeof(map));
    ULONGLONG d = h + ULONGLONG(kAllocationDescriptorBytes) * map.Count;
    if (d <= BlockSize) return 1;
    ULONGLONG g = d / (BlockSize - kAllocationExtentHeader);
    return CeilDiv(ULONGLONG(kAllocationDescriptorBytes) * map.Count + kAllocationExtentHeader * g + h, BlockSize);
  }
  const ULONGLONG f = kParentIdentifierBytes + ChildIdentifierBytes(Id);
  if (f + h <= BlockSize) return 1;
  ULONG e = CeilDiv(f, BlockSize);
  ULONG extra = ULONG(ULONGLONG(kAllocationDescriptorBytes) * e / (BlockSize - kAllocationDescriptorBytes));
  return CeilDiv(ULONGLONG(kAllocationDescriptorBytes) * e + ULONGLONG(kAllocationDescriptorBytes) * extra, BlockSize) +
         e + 1;
}

// What a child's identifier takes in its directory's entries; nothing for a child without a
// name, which is not recorded.
ULONG NodeTable::IdentifierBytes(ULONG Child) {
  WCHAR name[kMaxLongName + 1];
  ULONG length = GetNameLength(Child, nullptr);
  if (!length || !GetName(Child, name, kMaxLongName + 1)) return 0;
  ULONG bytes = kIdentifierBytes + (length + 1) * (NeedsUnicode16(name) ? 2 : 1);
  return (bytes + 3) & ~3u;
}

QueuedNode* NodeTable::FindQueued(ULONG Id) const {
  return Id < QueuedByIdCapacity_ ? QueuedById_[Id] : nullptr;
}

namespace {
// Grows a table of entry pointers so that Index fits; the new slots are empty.
bool GrowPointerTable(QueuedNode**& Table, ULONG& Capacity, ULONG Index) {
  if (Index < Capacity) return true;
  ULONGLONG wanted = ULONGLONG(Capacity) * 2 > Index ? ULONGLONG(Capacity) * 2 : ULONGLONG(Index) + 1;
  if (wanted < 64) wanted = 64;
  if (wanted > 0xFFFFFFFFull || !ResizeHeapArray(Table, wanted)) return false;
  for (ULONG i = Capacity; i < wanted; i++) Table[i] = nullptr;
  Capacity = ULONG(wanted);
  return true;
}
}  // namespace

bool NodeTable::MakeQueueRoom(ULONG Id, ULONG Depth) {
  return GrowPointerTable(QueuedById_, QueuedByIdCapacity_, Id) &&
         GrowPointerTable(DepthTails_, DepthTailsCapacity_, Depth);
}

// The entry goes after the last one of its depth, or after the last of the nearest deeper
// depth when its own has none, so that the queue stays deepest first and in order within a
// depth.
void NodeTable::LinkQueued(QueuedNode* Entry) {
  QueuedNode* after = DepthTails_[Entry->Depth];
  for (ULONG deeper = Entry->Depth + 1; !after && deeper < DepthTailsCapacity_; deeper++) after = DepthTails_[deeper];
  Entry->Previous = after;
  Entry->Next = after ? after->Next : Queue;
  if (Entry->Next) Entry->Next->Previous = Entry;
  if (after) {
    after->Next = Entry;
  } else {
    Queue = Entry;
  }
  DepthTails_[Entry->Depth] = Entry;
  QueuedById_[Entry->NodeId] = Entry;
}

void NodeTable::UnlinkQueued(QueuedNode* Entry) {
  if (DepthTails_[Entry->Depth] == Entry) {
    QueuedNode* before = Entry->Previous;
    DepthTails_[Entry->Depth] = before && before->Depth == Entry->Depth ? before : nullptr;
  }
  if (Entry->Previous) {
    Entry->Previous->Next = Entry->Next;
  } else {
    Queue = Entry->Next;
  }
  if (Entry->Next) Entry->Next->Previous = Entry->Previous;
  Entry->Next = Entry->Previous = nullptr;
  QueuedById_[Entry->NodeId] = nullptr;
}

void NodeTable::ClearQueue() {
  while (Queue) {
    QueuedNode* next = Queue->Next;
    Rtl::free(Queue);
    Queue = next;
  }
  Rtl::free(QueuedById_);
  Rtl::free(DepthTails_);
  QueuedById_ = DepthTails_ = nullptr;
  QueuedByIdCapacity_ = DepthTailsCapacity_ = 0;
}

// Queues the node at its depth, or re-sizes and moves its entry when it is queued already;
// false when its blocks cannot be reserved (an entry it had stays as it was).
bool NodeTable::QueueLocked(ULONG Id, ULONG Depth, bool* WasEmpty) {
  if (Budget) return QueueInBudget(Id, Depth, WasEmpty);
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr) || !MakeQueueRoom(Id, Depth)) return false;
  PartitionSpace* partition = PartitionOf(header.Icb);
  ULONG need = partition ? EntryBlockCount(Id) : 0;
  QueuedNode* entry = nullptr;
  // Reserving may commit, and a commit writes queued entries and frees them, this node's too:
  // the entry is looked for again after it, and a reservation made for an entry that went is
  // given back and made afresh.
  for (ULONG attempt = 0;; attempt++) {
    entry = FindQueued(Id);
    const ULONG reserved = entry ? entry->ReservedBlocks : 0;
    if (need <= reserved) {
      if (need < reserved && partition) partition->Release(reserved - need);
      break;
    }
    if (!partition->Reserve(need - reserved, false)) return false;
    if (FindQueued(Id) == entry) break;
    partition->Release(need - reserved);
    if (attempt == 1) return false;
  }
  if (PlaceQueued(entry, Id, Depth, need, WasEmpty)) return true;
  if (partition && need) partition->Release(need);
  return false;
}

// Puts the node's entry (Entry, or a new one when null) at its depth with Reserved blocks;
// false when a new entry cannot be had (the caller gives its reservation back).
bool NodeTable::PlaceQueued(QueuedNode* Entry, ULONG Id, ULONG Depth, ULONG Reserved, bool* WasEmpty) {
  QueuedNode* entry = Entry;
  bool empty = Queue == nullptr;
  if (WasEmpty) *WasEmpty = empty;
  if (entry) {
    entry->ReservedBlocks = Reserved;
    if (entry->Depth == Depth) return true;
    UnlinkQueued(entry);  // queued at another depth: it moves to its new place
  } else {
    entry = static_cast<QueuedNode*>(Rtl::malloc(sizeof(QueuedNode)));
    if (!entry) return false;
    *entry = QueuedNode{Id, Depth, Reserved, nullptr, nullptr};
  }
  entry->Depth = Depth;
  LinkQueued(entry);
  if (empty) BusyPending = true;
  return true;
}

bool NodeTable::QueueNode(ULONG Id, ULONG Depth) {
  TableLock guard(this);
  return QueueLocked(Id, Depth, nullptr);
}

bool NodeTable::UnqueueNode(ULONG Id) {
  TableLock guard(this);
  QueuedNode* entry = FindQueued(Id);
  if (!entry) return false;
  UnlinkQueued(entry);
  NodeHeader header;
  PartitionSpace* partition = !Budget && ReadHeader(Id, &header, nullptr) ? PartitionOf(header.Icb) : nullptr;
  if (Budget && entry->ReservedBlocks) Budget->ReleaseNodeBlocks(entry->ReservedBlocks);
  if (partition && entry->ReservedBlocks) partition->Release(entry->ReservedBlocks);
  Rtl::free(entry);
  return true;
}

bool NodeTable::PopQueuedNode(ULONG* Id, ULONG* ReservedBlocks) {
  TableLock guard(this);
  QueuedNode* entry = Queue;
  if (!entry) return false;
  UnlinkQueued(entry);
  *Id = entry->NodeId;
  if (ReservedBlocks) *ReservedBlocks = entry->ReservedBlocks;
  Rtl::free(entry);
  return true;
}

}  // namespace udf
