// The directory index: directory ids in ascending order, each with its children sorted by
// long name ignoring case. Both levels are sorted arrays searched by halving.
#include <runtime/text.h>
#include <udf/node_table.h>

#include <cstring>

#include "heap_arrays.h"

namespace udf {

struct ChildEntry {
  ULONG Child;
  NodeTable* Table;
};
LAYOUT_32(sizeof(ChildEntry) == 8);

struct ChildList {
  ChildEntry* Entries;
  ULONG Count;
  ULONG Capacity;
  ULONG* Bytes;  // each entry's identifier bytes in the directory, as when it was indexed
  ULONGLONG TotalBytes;  // their sum, so that sizing the directory reads no names
};

namespace {

// Arrays grow by 10 below 100 entries, by 100 below 1000, and so on up to 10000 at a time.
ULONG GrownCapacity(ULONG Capacity) {
  ULONG step = Capacity < 100 ? 10 : Capacity < 1000 ? 100 : Capacity < 10000 ? 1000 : 10000;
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
  *list = ChildList{nullptr, 0, 0, nullptr, 0};
  std::memmove(Index_ + low + 1, Index_ + low, SIZE_T(IndexCount_ - low) * sizeof(IndexEntry));
  Index_[low] = IndexEntry{Directory, list, 0};
  IndexCount_++;
  return list;
}

// Makes room for one more child of Directory, so that a later IndexAdd cannot fail.
bool NodeTable::IndexReserve(ULONG Directory) {
  ChildList* list = IndexList(Directory, true);
  if (!list) return false;
  if (list->Count < list->Capacity) return true;
  ULONG capacity = GrownCapacity(list->Capacity);
  if (!ResizeHeapArray(list->Entries, capacity) || !ResizeHeapArray(list->Bytes, capacity)) return false;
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
  ULONG low = 0, high = list->Count;
  while (low < high) {
    ULONG mid = (low + high) / 2;
    if (CompareChildName(list->Entries[mid].Child, name) <= 0)
      low = mid + 1;
    else
      high = mid;
  }
  std::memmove(list->Entries + low + 1, list->Entries + low, SIZE_T(list->Count - low) * sizeof(ChildEntry));
  std::memmove(list->Bytes + low + 1, list->Bytes + low, SIZE_T(list->Count - low) * sizeof(ULONG));
  list->Entries[low] = ChildEntry{Child, this};
  list->Bytes[low] = IdentifierBytes(Child);
  list->TotalBytes += list->Bytes[low];
  list->Count++;
  return true;
}

// Removes the child by id (its name may already have changed); a directory entry goes with
// its last child.
void NodeTable::IndexRemove(ULONG Directory, ULONG Child) {
  ULONG low = IndexPosition(Directory);
  if (low >= IndexCount_ || Index_[low].Directory != Directory) return;
  ChildList* list = Index_[low].Children;
  for (ULONG i = 0; i < list->Count; i++)
    if (list->Entries[i].Child == Child) {
      std::memmove(list->Entries + i, list->Entries + i + 1, SIZE_T(list->Count - i - 1) * sizeof(ChildEntry));
      list->TotalBytes -= list->Bytes[i];
      std::memmove(list->Bytes + i, list->Bytes + i + 1, SIZE_T(list->Count - i - 1) * sizeof(ULONG));
      list->Count--;
      break;
    }
  if (list->Count == 0) {
    Rtl::free(list->Entries);
    Rtl::free(list->Bytes);
    Rtl::free(list);
    std::memmove(Index_ + low, Index_ + low + 1, SIZE_T(IndexCount_ - low - 1) * sizeof(IndexEntry));
    IndexCount_--;
  }
}

bool NodeTable::IndexFind(ULONG Directory, const WCHAR* Name, ULONG* Child) {
  ChildList* list = IndexList(Directory, false);
  if (!list) return false;
  ULONG low = 0, high = list->Count;
  while (low < high) {
    ULONG mid = (low + high) / 2;
    LONG order = CompareChildName(list->Entries[mid].Child, Name);
    if (order == 0) {
      *Child = list->Entries[mid].Child;
      return true;
    }
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return false;
}

void NodeTable::IndexClear() {
  for (ULONG i = 0; i < IndexCount_; i++) {
    Rtl::free(Index_[i].Children->Entries);
    Rtl::free(Index_[i].Children->Bytes);
    Rtl::free(Index_[i].Children);
  }
  Rtl::free(Index_);
  Index_ = nullptr;
  IndexCount_ = IndexCapacity_ = 0;
}

}  // namespace udf
