// The in-memory tree of a mounted UDF volume: one record per directory, file, named stream and
// stream directory, with names, attributes, times, sizes, the location of the on-disc entry,
// the children of a directory and the allocation map of a file; an index of directory entries
// by name; and the queue of changed nodes that the flush writes back, deepest first.
#pragma once
#include <runtime/sync.h>
#include <udf/node_budget.h>
#include <udf/page_stream.h>
#include <udf/partition_space.h>
#include <udf/primitives.h>

namespace udf {

// What the table needs of its volume.
class NodeVolume {
 public:
  // Reads the contents of a node not read yet (a directory's entries, a file's map), creating
  // its children with NodeTable::CreateInDirectory. False when the read failed.
  virtual bool LoadNode(ULONG Id, const Extent& Icb) = 0;
  virtual PartitionSpace* Partitions() = 0;
  virtual USHORT UdfRevision() = 0;
  virtual bool AbortRequested() = 0;
  virtual void RememberNonAllocatable(ULONG Id) = 0;
  virtual void MarkFileSetChanged() = 0;
  // The drive has work to flush (called with the table's lock released).
  virtual void QueueBecameBusy() = 0;

 protected:
  ~NodeVolume() = default;
};

enum : UCHAR { NODE_DIRECTORY = 0, NODE_FILE = 1 };
enum : UCHAR {
  NODE_READ_ONLY = 0x01,
  NODE_HIDDEN = 0x02,
  NODE_SYSTEM = 0x04,
  NODE_ARCHIVE = 0x20,
  NODE_STREAM = 0x40,
  NODE_NON_ALLOCATABLE = 0x80,
  NODE_CREATABLE_ATTRIBUTES = 0x67,
};
enum : ULONG { NODE_NOT_READ = 0, NODE_PRESENT = 1, NODE_CHANGED = 2 };

constexpr ULONG kMaxLongName = 254;
constexpr ULONG kMaxLongName16 = 127;  // names that need 16-bit characters
constexpr ULONG kMaxShortNameBytes = 12;
constexpr ULONG kRootNode = 0;
// Deeper trees are not read: a directory entry that names an ancestor cannot run on.
constexpr ULONG kMaxTreeDepth = 1024;
constexpr ULONG kMaxExtentBytes = 0x3FFFF800;
constexpr ULONG kEndAccessOnly = 0x7FFF;

// The first 88 bytes of a node record.
struct NodeHeader {
  UCHAR Kind;
  UCHAR Attributes;
  UCHAR LongNameLength;  // UTF-16 characters
  UCHAR ShortNameLength;  // bytes
  LocalTime ModificationTime;
  LocalTime CreationTime;
  ULONG ShortNameTail;  // tables with a budget: the alias tail chosen for the node, 0 none yet
  ULONGLONG Size;
  ULONGLONG UniqueId;
  Extent Icb;
  Extent Link;
  ULONG State;
  ULONG AllocationRecord;
  ULONG Parent;
  ULONG StreamDirectory;
  ULONG Depth;
  ULONG EmptySlots;  // a directory's child slots emptied by a removal (the table keeps it)
};
static_assert(sizeof(NodeHeader) == 88);
static_assert(offsetof(NodeHeader, Size) == 16);
static_assert(offsetof(NodeHeader, Icb) == 32);
static_assert(offsetof(NodeHeader, State) == 64);
static_assert(offsetof(NodeHeader, Depth) == 80);

struct AllocationHeader {
  ULONG Cursor;
  ULONG Count;
  ULONGLONG TotalLength;
  ULONG ValidCount;
  ULONG Reserved;
};
static_assert(sizeof(AllocationHeader) == 24);

struct AllocationEntry {
  Extent Value;
  ULONGLONG FileOffset;
};
static_assert(sizeof(AllocationEntry) == 24);

struct NodeAccess {
  LONG Id;
  LONG Record;
  ULONG AedCount;
  AllocationHeader Header;
};

struct QueuedNode {
  ULONG NodeId;
  ULONG Depth;
  ULONG ReservedBlocks;
  QueuedNode* Next;
  QueuedNode* Previous;
};

// Values a creation gives a node.
struct NodeValues {
  UCHAR Kind;
  UCHAR Attributes;
  LocalTime CreationTime;
  LocalTime ModificationTime;
  ULONGLONG Size;
  ULONGLONG UniqueId;
  Extent Icb;
};

// What the attribute queries answer for a node.
struct NodeInfo {
  WCHAR LongName[kMaxLongName + 1];
  char ShortName[kMaxShortNameBytes + 1];
  UCHAR Kind;
  UCHAR Attributes;
  LocalTime CreationTime;
  LocalTime ModificationTime;
  ULONGLONG Size;
  ULONGLONG UniqueId;
  Extent Link;
  ULONG Id;
};

struct ChildList;
struct IndexEntry {
  ULONG Directory;
  ChildList* Children;
  ULONG Reserved;
};

class NodeTable {
 public:
  // With a budget the table serves write-once media (see NodeSpaceBudget).
  NodeTable(NodeVolume* Volume, RecordStore* Nodes, NodeSpaceBudget* Budget = nullptr);
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  bool Valid() const { return Lock != nullptr; }  // false when the lock could not be had
  void Clear();
  bool ReadNode(ULONG Id, NodeHeader* Header, ULONG* TailSize, bool Load);
  bool WriteNode(ULONG Id, const NodeHeader& Header, const WCHAR* LongName);
  // Components: a null-terminated list of zero-terminated names (empty: the root).
  bool WalkPath(const WCHAR* const* Path, NodeHeader* Header, ULONG* Found, ULONG* Parent, ULONG StopId);
  bool LookupPath(const WCHAR* const* Path, ULONG* Found);
  bool FindChild(ULONG Directory, const WCHAR* Name, ULONG* Child);
  bool GetName(ULONG Id, WCHAR* Buffer, ULONG Characters);
  ULONG GetNameLength(ULONG Id, UCHAR* Kind);
  bool CreateByPath(const WCHAR* const* Path, const NodeValues& Values, bool Checked, ULONG* Created,
                    bool* FailedAfterInsert);
  bool CreateInDirectory(ULONG Directory, const WCHAR* Name, const NodeValues& Values, ULONG Depth, bool Checked,
                         ULONG* Created, bool* FailedAfterInsert);
  bool AddChild(ULONG Directory, ULONG Child, bool Queue);
  bool RemoveChild(ULONG Directory, ULONG Child);
  bool DeleteNode(ULONG Id);
  bool DeletePath(const WCHAR* const* Path);
  bool Rename(const WCHAR* const* NewPath, const WCHAR* const* OldPath, bool* FailedAfterChange);
  bool SetNodeAttributes(ULONG Id, UCHAR KeepMask, UCHAR SetBits, LocalTime CreationTime, LocalTime ModificationTime,
                         ULONGLONG Size, bool ArchiveFlag);
  // Attributes by path: the node is queued; a change of the hidden bit queues the parent too.
  bool SetAttributesByPath(const WCHAR* const* Path, UCHAR KeepMask, UCHAR SetBits, LocalTime ModificationTime,
                           LocalTime CreationTime);
  bool GetNodeInfo(ULONG Id, NodeInfo* Info);
  // The node's contents are read from disc first only when its unique id is asked for;
  // without it the answer's UniqueId is 0.
  bool GetNodeInfo(ULONG Id, NodeInfo* Info, bool WithUniqueId);
  // Tables with a budget: the node's 8.3 alias (kShortNameBufferCharacters), made from its
  // long name; a lossy one gets a "~n" tail unique among its siblings. False when the node
  // cannot be read or no tail is free; RESULT_NORESOURCES without memory.
  bool GetShortName(ULONG Id, WCHAR* Alias);
  bool GetAttribs(const WCHAR* const* Path, NodeInfo* Info);
  // The Index-th slot of a directory's child array; an empty slot answers Id 0 and no names.
  bool EnumerateChild(ULONG Directory, ULONG Index, NodeInfo* Info);
  ULONGLONG SizeWithStreams(ULONG Id);
  bool SetLabel(const WCHAR* Label);
  // The root of an empty table (a new volume): a directory named Label with the times and entry
  // given; false when the table is not empty.
  bool CreateRoot(const WCHAR* Label, LocalTime Time, const Extent& Icb);
  ULONG GetRoot() const { return Root; }
  bool LoadSubtree(ULONG Id);
  bool QueueNode(ULONG Id, ULONG Depth);
  bool UnqueueNode(ULONG Id);
  bool PopQueuedNode(ULONG* Id, ULONG* ReservedBlocks);
  bool HasQueuedNodes() const { return Queue != nullptr; }
  ULONG EntryBlockCount(ULONG Id);
  bool GetIcb(ULONG Id, Extent* Icb, ULONG* Depth, UCHAR* Kind);
  bool SetIcb(ULONG Id, const Extent& Icb);
  ULONG GetChildCount(ULONG Directory);
  ULONG GetChild(ULONG Directory, ULONG Index);

  // Allocation maps.
  ULONG NewAllocationRecord();
  bool BeginNodeAccess(ULONG Id, NodeAccess* Access);
  bool EndNodeAccess(NodeAccess* Access, ULONG Mode);
  bool AddAedBlock(NodeAccess* Access, ULONG Block);
  bool GetAedBlock(NodeAccess* Access, ULONG Index, ULONG* Block);
  bool RemoveAedBlock(NodeAccess* Access, ULONG Index);
  bool SeekExtent(NodeAccess* Access, ULONGLONG Offset, AllocationEntry* Entry);
  ULONG ExtentCount(NodeAccess* Access) const { return Access->Header.Count; }
  bool GetExtentEntry(NodeAccess* Access, ULONG Index, Extent* Out);
  bool MapRange(NodeAccess* Access, ULONGLONG Offset, const Extent& New, ExtentList* Replaced);
  bool SetFileSize(NodeAccess* Access, ULONGLONG NewSize, ExtentList* Freed);
  bool SetExtentList(ULONG Id, const ExtentList& List, ULONG State);

  ULONG BlockSize = 2048;
  NodeVolume* Volume;
  NodeSpaceBudget* Budget;  // null on rewritable media
  RecordStore* Nodes;
  RecordStore Extents;
  RecordStore AedBlocks;
  ULONG Root = kRootNode;
  Semaphore* Lock;
  QueuedNode* Queue = nullptr;
  ULONG LockDepth = 0;  // nesting of public operations on this thread
  ULONG OpenAccesses = 0;  // node accesses open on the thread that holds the lock
  bool BusyPending = false;  // the queue became busy inside the current operation

 private:
  friend struct NodeIndexAccess;
  bool ReadHeader(ULONG Id, NodeHeader* Header, ULONG* TailSize);
  bool HeaderFits(const NodeHeader& Header, ULONG Length, ULONG* TailSize) const;
  bool StoreHeader(ULONG Id, const NodeHeader& Header);
  ULONG TailOffset(const NodeHeader& Header) const;
  ULONG ShortNameBytes(const NodeHeader& Header) const { return Budget ? 0 : Header.ShortNameLength; }
  bool CreateNode(ULONG Directory, const WCHAR* Name, const NodeValues& Values, ULONG Depth, bool Checked,
                  ULONG* Created, bool* FailedAfterInsert);
  bool QueueLocked(ULONG Id, ULONG Depth, bool* WasEmpty);
  bool QueueInBudget(ULONG Id, ULONG Depth, bool* WasEmpty);
  bool PlaceQueued(QueuedNode* Entry, ULONG Id, ULONG Depth, ULONG Reserved, bool* WasEmpty);
  bool ChooseShortNameTail(ULONG Id, const NodeHeader& Header, const WCHAR* Untailed, ULONG* Tail);
  void SiblingAlias(ULONG Id, WCHAR* Alias);
  bool AliasNamesSibling(ULONG Id, ULONG Parent, const WCHAR* Alias);
  // The queue's lookups: the entry of a node, and the last entry of each depth.
  QueuedNode* FindQueued(ULONG Id) const;
  bool MakeQueueRoom(ULONG Id, ULONG Depth);
  void LinkQueued(QueuedNode* Entry);
  void UnlinkQueued(QueuedNode* Entry);
  void ClearQueue();
  void UpdateSubtreeDepths(ULONG Id);
  PartitionSpace* PartitionOf(const Extent& Icb);
  // The directory index.
  bool IndexAdd(ULONG Directory, ULONG Child);
  void IndexRemove(ULONG Directory, ULONG Child);
  bool IndexFind(ULONG Directory, const WCHAR* Name, ULONG* Child);
  bool IndexReserve(ULONG Directory);
  ChildList* IndexList(ULONG Directory, bool Create);
  void IndexClear();
  LONG CompareChildName(ULONG Child, const WCHAR* Name);
  void ReadLongName(ULONG Id, WCHAR* Name);
  ULONG IndexPosition(ULONG Directory) const;
  ULONG IdentifierBytes(ULONG Child);
  ULONGLONG ChildIdentifierBytes(ULONG Directory);  // the sum over the indexed children
  // Allocation maps.
  bool ReadEntry(const NodeAccess* Access, ULONG Index, AllocationEntry* Entry);
  void WriteEntry(const NodeAccess* Access, ULONG Index, const AllocationEntry& Entry);
  void StoreAccessHeader(const NodeAccess* Access);
  bool InsertEntries(NodeAccess* Access, ULONG At, const AllocationEntry* Entries, ULONG Count);
  void DeleteEntries(NodeAccess* Access, ULONG At, ULONG Count);
  void Normalise(NodeAccess* Access, ULONG From, ULONG Through);
  void RecomputeOffsets(NodeAccess* Access, ULONG From);
  // Budget bookkeeping of not-allocated extents: the blocks they hold from Offset on, those a
  // growth to NewSize appends (kTooManyBlocks when too many to count), and the undoing of a
  // growth that could not be finished.
  static constexpr ULONG kTooManyBlocks = 0xFFFFFFFF;
  ULONG UnallocatedBlocksFrom(NodeAccess* Access, ULONGLONG Offset);
  ULONG GrowthBlocks(const NodeAccess* Access, ULONGLONG NewSize) const;
  void UndoGrowth(NodeAccess* Access, ULONGLONG OldSize, ULONG Promised);

  QueuedNode** QueuedById_ = nullptr;
  ULONG QueuedByIdCapacity_ = 0;
  QueuedNode** DepthTails_ = nullptr;
  ULONG DepthTailsCapacity_ = 0;
  IndexEntry* Index_ = nullptr;
  ULONG IndexCount_ = 0;
  ULONG IndexCapacity_ = 0;
  ULONG LoadNesting_ = 0;
  ULONG DisplacedTails_ = 0;  // aliases given a tail other than their node's own number
  ULONG Loading_[8] = {};
};

}  // namespace udf
