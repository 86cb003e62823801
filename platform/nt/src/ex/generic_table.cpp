// Generic tables over an ordered index; the records live in the caller's allocations.
#include <nt/generic_table.h>

#include <cstring>
#include <set>

#include "ke/dispatcher.h"

namespace nt {
namespace {

// What precedes each record in its allocation.
struct ElementHeader {
  // First in the header, so the address of a list entry is also the start of the allocation;
  // RtlGetElementGenericTable steps from it to the record.
  LIST_ENTRY InsertOrder;
  PVOID Reserved[2];
};
static_assert(sizeof(ElementHeader) <= RTL_GENERIC_TABLE_ELEMENT_HEADER);

// Only GenericLessThan counts: two records neither of which is less than the other are the same
// key. The index keeps the table's address, so a table that holds records must not be moved.
struct ByCompareRoutine {
  PRTL_GENERIC_TABLE Table;
  bool operator()(PVOID A, PVOID B) const { return Table->CompareRoutine(Table, A, B) == GenericLessThan; }
};
using Index = std::set<PVOID, ByCompareRoutine>;

Index* IndexOf(PRTL_GENERIC_TABLE T) { return static_cast<Index*>(T->TableRoot); }
ElementHeader* HeaderOf(PVOID Record) {
  return reinterpret_cast<ElementHeader*>(static_cast<PUCHAR>(Record) - RTL_GENERIC_TABLE_ELEMENT_HEADER);
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI VOID RtlInitializeGenericTable(PRTL_GENERIC_TABLE Table, PRTL_GENERIC_COMPARE_ROUTINE CompareRoutine,
                                           PRTL_GENERIC_ALLOCATE_ROUTINE AllocateRoutine,
                                           PRTL_GENERIC_FREE_ROUTINE FreeRoutine, PVOID TableContext) {
  Table->TableRoot = nullptr;
  InitializeListHead(&Table->InsertOrderList);
  Table->OrderedPointer = nullptr;
  Table->WhichOrderedElement = 0;
  Table->NumberGenericTableElements = 0;
  Table->CompareRoutine = CompareRoutine;
  Table->AllocateRoutine = AllocateRoutine;
  Table->FreeRoutine = FreeRoutine;
  Table->TableContext = TableContext;
}

NTKERNELAPI PVOID RtlLookupElementGenericTable(PRTL_GENERIC_TABLE Table, PVOID Buffer) {
  Index* index = IndexOf(Table);
  if (!index) return nullptr;
  auto it = index->find(Buffer);
  return it == index->end() ? nullptr : *it;
}

// When a record matches, returns it unchanged; when the allocation fails, returns null. NewElement
// is FALSE in both cases.
NTKERNELAPI PVOID RtlInsertElementGenericTable(PRTL_GENERIC_TABLE Table, PVOID Buffer, ULONG BufferSize,
                                               PBOOLEAN NewElement) {
  if (NewElement) *NewElement = FALSE;
  if (PVOID found = RtlLookupElementGenericTable(Table, Buffer)) return found;
  auto* block = static_cast<PUCHAR>(Table->AllocateRoutine(Table, RTL_GENERIC_TABLE_ELEMENT_HEADER + BufferSize));
  if (!block) return nullptr;
  // Made only with a first record: an empty table owns nothing, so its owner need not free it.
  if (!Table->TableRoot) Table->TableRoot = new Index(ByCompareRoutine{Table});
  PVOID record = block + RTL_GENERIC_TABLE_ELEMENT_HEADER;
  // The compare routine reads the record while the index places it, so the data must be in first.
  memcpy(record, Buffer, BufferSize);
  IndexOf(Table)->insert(record);
  InsertTailList(&Table->InsertOrderList, &HeaderOf(record)->InsertOrder);
  Table->NumberGenericTableElements++;
  Table->OrderedPointer = nullptr;
  if (NewElement) *NewElement = TRUE;
  return record;
}

NTKERNELAPI BOOLEAN RtlDeleteElementGenericTable(PRTL_GENERIC_TABLE Table, PVOID Buffer) {
  Index* index = IndexOf(Table);
  if (!index) return FALSE;
  auto it = index->find(Buffer);
  if (it == index->end()) return FALSE;
  PVOID record = *it;
  index->erase(it);
  RemoveEntryList(&HeaderOf(record)->InsertOrder);
  Table->NumberGenericTableElements--;
  // The saved position may be the record about to be freed. Clearing it makes
  // RtlEnumerateGenericTable start over at the lowest record, as it does after an insert.
  Table->OrderedPointer = nullptr;
  Table->FreeRoutine(Table, HeaderOf(record));
  if (index->empty()) {
    delete index;
    Table->TableRoot = nullptr;
  }
  return TRUE;
}

// RestartKey holds the last record returned, or null to begin: with records 10, 20 and 30, a key
// at 10 gives 20. The compare routine reads that record, so it must not be deleted between calls.
// At the end the key is left as it was.
NTKERNELAPI PVOID RtlEnumerateGenericTableWithoutSplaying(PRTL_GENERIC_TABLE Table, PVOID* RestartKey) {
  Index* index = IndexOf(Table);
  if (!index) return nullptr;
  auto it = *RestartKey ? index->upper_bound(*RestartKey) : index->begin();
  if (it == index->end()) return nullptr;
  *RestartKey = *it;
  return *it;
}

// The position is kept in the table, so two walks at once disturb each other. After the last
// record it becomes null, and a further call without Restart begins again.
NTKERNELAPI PVOID RtlEnumerateGenericTable(PRTL_GENERIC_TABLE Table, BOOLEAN Restart) {
  if (Restart) Table->OrderedPointer = nullptr;
  PVOID key = Table->OrderedPointer;
  PVOID next = RtlEnumerateGenericTableWithoutSplaying(Table, &key);
  Table->OrderedPointer = next;
  return next;
}

NTKERNELAPI PVOID RtlGetElementGenericTable(PRTL_GENERIC_TABLE Table, ULONG I) {
  if (I >= Table->NumberGenericTableElements) return nullptr;
  PLIST_ENTRY e = Table->InsertOrderList.Flink;
  while (I--) e = e->Flink;
  return reinterpret_cast<PUCHAR>(e) + RTL_GENERIC_TABLE_ELEMENT_HEADER;
}

NTKERNELAPI ULONG RtlNumberGenericTableElements(PRTL_GENERIC_TABLE Table) {
  return Table->NumberGenericTableElements;
}

NTKERNELAPI BOOLEAN RtlIsGenericTableEmpty(PRTL_GENERIC_TABLE Table) {
  return Table->NumberGenericTableElements == 0;
}
