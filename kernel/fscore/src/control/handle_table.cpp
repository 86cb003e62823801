// Growable tables behind operation and callback handles. A handle is generation << 16 |
// (index + 1); freeing an entry bumps its generation, so a stale handle no longer matches.
#include "control/drive.h"

namespace {

// Generation outlives each use of the entry: freeing advances it and allocating leaves it alone,
// so the next handle for the same index differs from the last.
struct Entry {
  UCHAR InUse;
  USHORT Generation;
  PVOID Pointer;
  ULONG Value;
};

// The highest index gives a low half of 0xFFFE, so index + 1 fits 16 bits and never carries into
// the generation.
constexpr ULONG kMaxIndex = 0xFFFD;

}  // namespace

// Nothing here takes a lock, so callers must serialise their use of a table and its cursors.
struct OperationHandleTable {
  Entry* Entries;
  ULONG Count;
  HandleCursor* Cursors;
};

OperationHandleTable* HandleTableCreate() {
  auto* t = static_cast<OperationHandleTable*>(Rtl::malloc(sizeof(OperationHandleTable)));
  if (t) *t = {nullptr, 0, nullptr};
  return t;
}

// Frees only the table's own memory; whatever the entries point to stays with its owner.
VOID HandleTableDestroy(OperationHandleTable* T) {
  if (!T) return;
  Rtl::free(T->Entries);
  Rtl::free(T);
}

// Handle 0x00020003 means entry 2 at generation 2. A low half of 0 is never issued, which lets 0
// stand for no handle.
static Entry* Find(OperationHandleTable* T, ULONG Handle) {
  if (!T) return nullptr;
  ULONG low = Handle & 0xFFFF;
  if (low == 0 || low > T->Count) return nullptr;
  Entry* e = &T->Entries[low - 1];
  if (!e->InUse || e->Generation != (Handle >> 16)) return nullptr;
  return e;
}

// Takes the lowest free entry and grows the table only when none is free. Returns 0 on failure,
// with the old table intact.
ULONG HandleTableAllocate(OperationHandleTable* T, PVOID Pointer) {
  if (!T) return 0;
  ULONG i = 0;
  while (i < T->Count && T->Entries[i].InUse) ++i;
  if (i == T->Count) {
    // Adds a tenth plus ten: 0 entries become 10, then 21, then 33.
    ULONG grown = T->Count + (T->Count + 100) / 10;
    if (grown > kMaxIndex + 1) grown = kMaxIndex + 1;
    if (i > kMaxIndex || grown <= T->Count) return 0;
    // Rtl::realloc leaves new small blocks zeroed but not large ones: clear the new entries.
    auto* entries = static_cast<Entry*>(Rtl::realloc(T->Entries, grown * sizeof(Entry)));
    if (!entries) return 0;
    for (ULONG k = T->Count; k < grown; ++k) entries[k] = {0, 0, nullptr, 0};
    T->Entries = entries;
    T->Count = grown;
  }
  Entry* e = &T->Entries[i];
  e->InUse = 1;
  e->Pointer = Pointer;
  e->Value = 0;
  // A walk in progress goes on from the entry made meanwhile.
  for (HandleCursor* c = T->Cursors; c; c = c->Next) c->Position = i;
  return static_cast<ULONG>(e->Generation) << 16 | (i + 1);
}

VOID HandleTableSet(OperationHandleTable* T, ULONG Handle, PVOID Pointer, ULONG Value) {
  if (Entry* e = Find(T, Handle)) {
    e->Pointer = Pointer;
    e->Value = Value;
  }
}

// Null can also mean that a null pointer was stored; Value is written only when the handle
// matches.
PVOID HandleTableLookup(OperationHandleTable* T, ULONG Handle, ULONG* Value) {
  Entry* e = Find(T, Handle);
  if (!e) return nullptr;
  if (Value) *Value = e->Value;
  return e->Pointer;
}

VOID HandleTableFree(OperationHandleTable* T, ULONG Handle) {
  if (Entry* e = Find(T, Handle)) {
    ++e->Generation;
    e->InUse = 0;
    e->Pointer = nullptr;
    e->Value = 0;
  }
}

static ULONG HandleAt(OperationHandleTable* T, ULONG Index) {
  return static_cast<ULONG>(T->Entries[Index].Generation) << 16 | (Index + 1);
}

ULONG HandleTableFirstInUse(OperationHandleTable* T) {
  if (!T) return 0;
  for (ULONG i = 0; i < T->Count; ++i)
    if (T->Entries[i].InUse) return HandleAt(T, i);
  return 0;
}

// The table links to the caller's cursor itself, so it must stay in place until the walk ends.
VOID HandleCursorBegin(HandleCursor* C, OperationHandleTable* T) {
  C->Table = T;
  C->Position = 0;
  C->Next = T ? T->Cursors : nullptr;
  if (T) T->Cursors = C;
}

VOID HandleCursorEnd(HandleCursor* C) {
  if (!C->Table) return;
  for (HandleCursor** link = &C->Table->Cursors; *link; link = &(*link)->Next) {
    if (*link == C) {
      *link = C->Next;
      break;
    }
  }
  C->Table = nullptr;
}

// Position moves on before returning, so the caller may free the entry it was given. An allocation
// can pull Position back, so an entry may be returned twice. Running out of entries unlinks the
// cursor, and later calls return 0.
ULONG HandleCursorNext(HandleCursor* C, PVOID* Pointer) {
  OperationHandleTable* t = C->Table;
  if (!t) return 0;
  for (ULONG i = C->Position; i < t->Count; ++i) {
    if (t->Entries[i].InUse) {
      C->Position = i + 1;
      if (Pointer) *Pointer = t->Entries[i].Pointer;
      return HandleAt(t, i);
    }
  }
  HandleCursorEnd(C);
  return 0;
}
