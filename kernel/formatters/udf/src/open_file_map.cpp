// The volume's open files, kept sorted by node id so that every slot finds its file by a
// binary search.
#include <runtime/memory.h>

#include <udf/open_file_map.h>

namespace udf {

namespace {
// The index of the first item whose key is not below NodeId.
ULONG LowerBound(const OpenFileMap* Map, ULONG NodeId) {
  // For keys {3, 7, 9}, id 7 gives 1, id 8 gives 2 and id 10 gives 3, which equals Count. Callers
  // must therefore test the index before reading the item.
  ULONG low = 0, high = Map->Count;
  while (low < high) {
    ULONG middle = low + (high - low) / 2;
    if (Map->Items[middle].Key < NodeId)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

bool Grow(OpenFileMap* Map) {
  // Computed in 64 bits so the sum and the product cannot wrap before the limit is tested. On
  // failure the old array and capacity stay in use.
  ULONGLONG capacity = ULONGLONG(Map->Capacity) + kOpenFileMapGrowth;
  ULONGLONG bytes = capacity * sizeof(OpenFileMap::Item);
  if (bytes > 0xFFFFFFFF) return false;
  void* moved = Map->Items ? Rtl::realloc(Map->Items, ULONG(bytes)) : Rtl::malloc(ULONG(bytes));
  if (!moved) return false;
  Map->Items = static_cast<OpenFileMap::Item*>(moved);
  Map->Capacity = ULONG(capacity);
  return true;
}
}  // namespace

OpenFileMap* CreateOpenFileMap() {
  auto* map = static_cast<OpenFileMap*>(Rtl::malloc(sizeof(OpenFileMap)));
  if (map) *map = OpenFileMap{0, nullptr, 0};
  return map;
}

// The map owns its OpenFile objects, so pointers from FindOpenFile and InsertOpenFile end with it.
void DestroyOpenFileMap(OpenFileMap* Map) {
  if (!Map) return;
  for (ULONG i = 0; i < Map->Count; i++) Rtl::free(Map->Items[i].Value);
  Rtl::free(Map->Items);
  Rtl::free(Map);
}

OpenFile* FindOpenFile(OpenFileMap* Map, ULONG NodeId) {
  if (!Map) return nullptr;
  ULONG at = LowerBound(Map, NodeId);
  return at < Map->Count && Map->Items[at].Key == NodeId ? Map->Items[at].Value : nullptr;
}

OpenFile* InsertOpenFile(OpenFileMap* Map, ULONG NodeId, LocalTime Time) {
  if (!Map) return nullptr;
  ULONG at = LowerBound(Map, NodeId);
  // An id already present gives null, just as a lack of memory does; callers that want the
  // existing file use FindOpenFile.
  if (at < Map->Count && Map->Items[at].Key == NodeId) return nullptr;
  if (Map->Count == Map->Capacity && !Grow(Map)) return nullptr;
  auto* file = static_cast<OpenFile*>(Rtl::malloc(sizeof(OpenFile)));
  if (!file) return nullptr;
  *file = OpenFile{1, 0, Time, NodeId};
  // Moves from the end down so no item is overwritten before it is copied. Putting 5 into {3, 7,
  // 9} shifts 9, then 7.
  for (ULONG i = Map->Count; i > at; i--) Map->Items[i] = Map->Items[i - 1];
  Map->Items[at] = OpenFileMap::Item{NodeId, file};
  Map->Count++;
  return file;
}

void RemoveOpenFile(OpenFileMap* Map, ULONG NodeId) {
  if (!Map) return;
  ULONG at = LowerBound(Map, NodeId);
  if (at >= Map->Count || Map->Items[at].Key != NodeId) return;
  Rtl::free(Map->Items[at].Value);
  // Closing the gap keeps the keys sorted; the capacity is not reduced.
  for (ULONG i = at; i + 1 < Map->Count; i++) Map->Items[i] = Map->Items[i + 1];
  Map->Count--;
}

}  // namespace udf
