// The ParseName walk over the node table.
#include <fscore/operation.h>
#include <udf/path_names.h>

#include "heap_arrays.h"

namespace udf {

// Walks a null-terminated array of names down from the root node, one directory level per name,
// and hands the visitor each child's stored name. A failure part-way returns false after earlier
// names were visited.
bool ParsePathNames(NodeTable& Table, const WCHAR* const* Path, NameVisitor Visitor, PVOID Context) {
  if (!Path) return false;
  ULONG current = Table.GetRoot();
  for (ULONG i = 0; Path[i]; i++) {
    NodeHeader header;
    ULONG child;
    if (!Table.ReadNode(current, &header, nullptr, true) || header.Kind != NODE_DIRECTORY ||
        !Table.FindChild(current, Path[i], &child))
      return false;
    auto* stored = AllocateHeapArray<WCHAR>(kParsedNameCharacters);
    if (!stored) {
      fscore::ReportException(RESULT_NORESOURCES);
      return false;
    }
    // The buffer is freed after the visit, so a visitor must copy what it keeps.
    const bool named = Table.GetName(child, stored, kParsedNameCharacters);
    if (named && Visitor) Visitor(stored, nullptr, Context);
    Rtl::free(stored);
    if (!named) return false;
    current = child;
  }
  return true;
}

}  // namespace udf
