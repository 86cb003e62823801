// The directory index: directory ids in ascending order, searched by halving, each with a
// hash table of its children keyed by long name ignoring case (open addressing, linear probing),
// so that adding a child or finding one by name costs the same in a folder of any size.
#include <runtime/text.h>
#include <udf/node_table.h>

#include <cstring>

#include "heap_arrays.h"

namespace udf {

struct ChildSlot {
  ULONG Child;  // kFreeSlot when the slot is free
  ULONG Hash;   // of the long name the child was indexed under
  ULONG Bytes;  // the child's identifier bytes in the directory, as when it was indexed
};
LAYOUT_32(sizeof(ChildSlot) == 12);

struct ChildList {
  ChildSlot* Slots;
  ULONG Count;
  ULONG Capacity;  // a power of two, or 0
  ULONGLONG TotalBytes;  // the sum of the children's bytes, so that sizing the directory reads no names
};

namespace {

constexpr ULONG kFreeSlot = 0xFFFFFFFF;
constexpr ULONG kFirstSlots = 8;
constexpr ULONG kMostSlots = 0x80000000;

// The outer array grows by half its size, at least 10 entries.
ULONG GrownCapacity(ULONG Capacity) {
  ULONG step = Capacity / 2 < 10 ? 10 : Capacity / 2;
  return Capacity + step;
}

template <typename T>
bool Grow(T*& Array, ULONG Count, ULONG& Capacity) {
  if (Count < Capacity) return true;
  ULONG capacity = GrownCapacity(Capacity);
  if (!ResizeHeapArray(Array, capacity)) return false;
  Capacity = capacity;
  return true;
}

LONG CompareIgnoringCase(const WCHAR* A, const WCHAR* B) {
  for (;; A++, B++) {
    WCHAR a = Rtl::towupper(*A), b = Rtl::towupper(*B);
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
}

// Names equal ignoring case hash alike.
ULONG NameHash(const WCHAR* Name) {
  ULONG hash = 2166136261u;
  for (; *Name; Name++) hash = (hash ^ Rtl::towupper(*Name)) * 16777619u;
  return hash;
}

// A table of Capacity slots holds at most three quarters of them.
bool HasRoomFor(ULONG Count, ULONG Capacity) { return ULONGLONG(Count) * 4 <= ULONGLONG(Capacity) * 3; }

void PlaceSlot(ChildSlot* Slots, ULONG Capacity, const ChildSlot& Slot) {
  ULONG at = Slot.Hash & (Capacity - 1);
  while (Slots[at].Child != kFreeSlot) at = (at + 1) & (Capacity - 1);
  Slots[at] = Slot;
}

// Frees slot At and moves the slots after it that would no longer be found.
void FreeSlot(ChildSlot* Slots, ULONG Capacity, ULONG At) {
  const ULONG mask = Capacity - 1;
  ULONG hole = At;
  for (ULONG next = (hole + 1) & mask; Slots[next].Child != kFreeSlot; next = (next + 1) & mask) {
    const ULONG home = Slots[next].Hash & mask;
    // The slot stays when its home lies cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    Slots[hole] = Slots[next];
    hole = next;
  }
  Slots[hole].Child = kFreeSlot;
}

}  // namespace

// Only the long name counts in the index; a node without one sorts as the empty name. The
// header and the name come in one read: every step of the index's searches reads a name.
void NodeTable::ReadLongName(ULONG Id, WCHAR* Name) {
  struct {
    NodeHeader Header;
    WCHAR Name[kMaxLongName];
  } record;
  Name[0] = 0;
  const ULONG length = Nodes->RecordLength(Id);
  if (length < sizeof(NodeHeader)) return;
  Nodes->ReadBytes(Id, 0, &record, length < sizeof(record) ? length : ULONG(sizeof(record)));
  const ULONG characters = record.Header.LongNameLength;
  if (!HeaderFits(record.Header, length, nullptr) || characters == 0 || characters > kMaxLongName) return;
  std::memcpy(Name, record.Name, characters * sizeof(WCHAR));
  Name[characters] = 0;
}

LONG NodeTable::CompareChildName(ULONG Child, const WCHAR* Name) {
  WCHAR childName[kMaxLongName + 1];
  ReadLongName(Child, childName);
  return CompareIgnoringCase(childName, Name);
}

// Where Directory stands in the outer array, or would stand.
ULONG NodeTable::IndexPosition(ULONG Directory) const {
  ULONG low = 0, high = IndexCount_;
  while (low < high) {
    ULONG mid = (low + high) / 2;
    if (Index_[mid].Directory < Directory)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

ChildList* NodeTable::IndexList(ULONG Directory, bool Create) {
  ULONG low = IndexPosition(Directory);
  if (low < IndexCount_ && Index_[low].Directory == Directory) return Index_[low].Children;
  if (!Create) return nullptr;
  if (!Grow(Index_, IndexCount_, IndexCapacity_)) return nullptr;
  auto* list = static_cast<ChildList*>(Rtl::malloc(sizeof(ChildList)));
  if (!list) return nullptr;
  *list = ChildList{nullptr, 0, 0, 0};
  std::memmove(Index_ + low + 1, Index_ + low, SIZE_T(IndexCount_ - low) * sizeof(IndexEntry));
  Index_[low] = IndexEntry{Directory, list, 0};
  IndexCount_++;
  return list;
}

// Makes room for one more child of Directory, so that a later IndexAdd cannot fail.
bool NodeTable::IndexReserve(ULONG Directory) {
  ChildList* list = IndexList(Directory, true);
  if (!list) return false;
  if (list->Capacity && HasRoomFor(list->Count + 1, list->Capacity)) return true;
  if (list->Capacity >= kMostSlots) return false;
  const ULONG capacity = list->Capacity ? list->Capacity * 2 : kFirstSlots;
  ChildSlot* slots = AllocateHeapArray<ChildSlot>(capacity);
  if (!slots) return false;
  for (ULONG i = 0; i < capacity; i++) slots[i].Child = kFreeSlot;
  for (ULONG i = 0; i < list->Capacity; i++)
    if (list->Slots[i].Child != kFreeSlot) PlaceSlot(slots, capacity, list->Slots[i]);
  Rtl::free(list->Slots);
  list->Slots = slots;
  list->Capacity = capacity;
  return true;
}

ULONGLONG NodeTable::ChildIdentifierBytes(ULONG Directory) {
  ChildList* list = IndexList(Directory, false);
  return list ? list->TotalBytes : 0;
}

bool NodeTable::IndexAdd(ULONG Directory, ULONG Child) {
  if (!IndexReserve(Directory)) return false;
  ChildList* list = IndexList(Directory, false);
  WCHAR name[kMaxLongName + 1];
  ReadLongName(Child, name);
  const ChildSlot slot{Child, NameHash(name), IdentifierBytes(Child)};
  PlaceSlot(list->Slots, list->Capacity, slot);
  list->TotalBytes += slot.Bytes;
  list->Count++;
  return true;
}

// Removes the child by id. Its name may already have changed: where the name it has now does
// not lead to it, every slot is looked at.
void NodeTable::IndexRemove(ULONG Directory, ULONG Child) {
  ULONG low = IndexPosition(Directory);
  if (low >= IndexCount_ || Index_[low].Directory != Directory) return;
  ChildList* list = Index_[low].Children;
  const ULONG mask = list->Capacity - 1;
  WCHAR name[kMaxLongName + 1];
  ReadLongName(Child, name);
  ULONG found = kFreeSlot;
  for (ULONG at = NameHash(name) & mask; list->Count && list->Slots[at].Child != kFreeSlot; at = (at + 1) & mask)
    if (list->Slots[at].Child == Child) {
      found = at;
      break;
    }
  for (ULONG at = 0; found == kFreeSlot && at < list->Capacity; at++)
    if (list->Slots[at].Child == Child) found = at;
  if (found != kFreeSlot) {
    list->TotalBytes -= list->Slots[found].Bytes;
    FreeSlot(list->Slots, list->Capacity, found);
    list->Count--;
  }
  // A directory's entry goes with its last child.
  if (list->Count == 0) {
    Rtl::free(list->Slots);
    Rtl::free(list);
    std::memmove(Index_ + low, Index_ + low + 1, SIZE_T(IndexCount_ - low - 1) * sizeof(IndexEntry));
    IndexCount_--;
  }
}

bool NodeTable::IndexFind(ULONG Directory, const WCHAR* Name, ULONG* Child) {
  ChildList* list = IndexList(Directory, false);
  if (!list || !list->Count) return false;
  const ULONG mask = list->Capacity - 1, hash = NameHash(Name);
  for (ULONG at = hash & mask; list->Slots[at].Child != kFreeSlot; at = (at + 1) & mask) {
    const ChildSlot& slot = list->Slots[at];
    if (slot.Hash == hash && CompareChildName(slot.Child, Name) == 0) {
      *Child = slot.Child;
      return true;
    }
  }
  return false;
}

void NodeTable::IndexClear() {
  for (ULONG i = 0; i < IndexCount_; i++) {
    Rtl::free(Index_[i].Children->Slots);
    Rtl::free(Index_[i].Children);
  }
  Rtl::free(Index_);
  Index_ = nullptr;
  IndexCount_ = IndexCapacity_ = 0;
}

}  // namespace udf
