// 8.3 aliases made on demand for tables that keep no short-name area (write-once media). A
// lossy alias gets a "~n" tail, n being the node id modulo 100000 (1 for 0) unless a sibling's
// alias may already hold it; then the next free number. The tail chosen is kept in the node's
// header until its name changes, so the alias stays the same while the volume is mounted.
// While every id is below 100000 and every tail is its node's own number, only a sibling named
// exactly as the alias can hold it, and the index answers that without reading the folder.
#include <fscore/operation.h>
#include <udf/names.h>
#include <udf/node_table.h>

#include <cstring>

#include "heap_arrays.h"
#include "node_table_lock.h"

namespace udf {

namespace {
constexpr ULONG kTailNumbers = kMaxShortNameTail + 1;
constexpr ULONG kTakenWords = (kTailNumbers + 31) / 32;

ULONG PreferredTail(ULONG Id) {
  ULONG n = Id % kTailNumbers;
  return n ? n : 1;
}

bool Lossy(ULONG Flags) { return (Flags & SHORTNAME_LOSSY) != 0; }
}  // namespace

// A sibling's alias as it stands or would stand, without choosing a tail for it: its kept
// tail, else the one it would try first.
void NodeTable::SiblingAlias(ULONG Id, WCHAR* Alias) {
  Alias[0] = 0;
  NodeHeader header;
  WCHAR name[kMaxLongName + 1];
  if (!ReadHeader(Id, &header, nullptr)) return;
  ReadLongName(Id, name);
  if (!name[0]) return;
  if (Lossy(MakeShortName(Alias, name, SHORTNAME_MAP)))
    ApplyShortNameTail(Alias, header.ShortNameTail ? header.ShortNameTail : PreferredTail(Id));
}

// Marks every tail a sibling's alias may hold that would give Untailed the same alias, then
// takes the first free number from the node's own.
bool NodeTable::ChooseShortNameTail(ULONG Id, const NodeHeader& Header, const WCHAR* Untailed, ULONG* Tail) {
  auto* taken = AllocateHeapArray<ULONG>(kTakenWords);
  if (!taken) {
    fscore::ReportException(RESULT_NORESOURCES);
    return false;
  }
  std::memset(taken, 0, kTakenWords * sizeof(ULONG));
  for (ULONG i = 0, n = GetChildCount(Header.Parent); i < n; i++) {
    ULONG sibling = GetChild(Header.Parent, i);
    if (!sibling || sibling == Id) continue;
    WCHAR alias[kShortNameBufferCharacters];
    SiblingAlias(sibling, alias);
    LONG tail;
    ULONG match = CompareShortNames(Untailed, alias, &tail);
    if ((match == SHORTNAME_PATTERN_MATCH || match == SHORTNAME_SAME_WITH_TAIL) && tail >= 1 &&
        ULONG(tail) <= kMaxShortNameTail)
      taken[tail / 32] |= 1u << (tail % 32);
  }
  bool found = false;
  for (ULONG k = 0, first = PreferredTail(Id); k < kMaxShortNameTail && !found; k++) {
    ULONG n = (first - 1 + k) % kMaxShortNameTail + 1;
    if (!(taken[n / 32] & (1u << (n % 32)))) {
      *Tail = n;
      found = true;
    }
  }
  Rtl::free(taken);
  return found;
}

// A sibling whose long name is the alias itself.
bool NodeTable::AliasNamesSibling(ULONG Id, ULONG Parent, const WCHAR* Alias) {
  ULONG holder;
  return IndexFind(Parent, Alias, &holder) && holder != Id;
}

bool NodeTable::GetShortName(ULONG Id, WCHAR* Alias) {
  TableLock guard(this);
  Alias[0] = 0;
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return false;
  if (Id == Root) return true;  // the root's name is the volume's label
  WCHAR name[kMaxLongName + 1];
  ReadLongName(Id, name);
  if (!name[0] || !Lossy(MakeShortName(Alias, name, SHORTNAME_MAP))) return true;
  WCHAR untailed[kShortNameBufferCharacters];
  std::memcpy(untailed, Alias, sizeof(untailed));
  ULONG tail = header.ShortNameTail;
  if (!tail && DisplacedTails_ == 0 && Nodes->RecordCount() <= kTailNumbers) tail = PreferredTail(Id);
  if (tail) {
    // A kept tail stays until a sibling is named exactly as the alias.
    ApplyShortNameTail(Alias, tail);
    if (!AliasNamesSibling(Id, header.Parent, Alias)) {
      if (header.ShortNameTail != tail) {
        header.ShortNameTail = tail;
        StoreHeader(Id, header);
      }
      return true;
    }
    std::memcpy(Alias, untailed, sizeof(untailed));
  }
  if (!ChooseShortNameTail(Id, header, untailed, &tail)) {
    Alias[0] = 0;
    return false;
  }
  if (tail != PreferredTail(Id)) DisplacedTails_++;
  header.ShortNameTail = tail;
  StoreHeader(Id, header);
  ApplyShortNameTail(Alias, tail);
  return true;
}

}  // namespace udf
