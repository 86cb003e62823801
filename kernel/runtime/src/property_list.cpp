// Named values in a list, shared by the per-thread properties and the system property store.
#include <runtime/memory.h>
#include <runtime/property_list.h>

// Keeps named values in a singly linked list, newest first, where each entry holds its own copy of
// the name. Names match by length and exact bytes, and setting a known name overwrites its value
// in place, so a name never appears twice.
static ULONG NameLength(const CHAR* Name) {
  ULONG n = 0;
  while (Name[n]) ++n;
  return n;
}

static PropertyEntry* Find(PropertyEntry* Head, const CHAR* Name, ULONG Length) {
  for (PropertyEntry* e = Head; e; e = e->Next)
    if (e->NameLength == Length && Rtl::memcmp(e->Name, Name, Length) == 0) return e;
  return nullptr;
}

bool PropertyListSet(PropertyEntry** Head, const CHAR* Name, ULONG_PTR Value) {
  ULONG length = NameLength(Name);
  if (PropertyEntry* e = Find(*Head, Name, length)) {
    e->Value = Value;
    return true;
  }
  if (length > 0xFFFF) return false;
  auto* e = static_cast<PropertyEntry*>(Rtl::malloc(sizeof(PropertyEntry) + length));
  if (!e) return false;
  e->Value = Value;
  e->NameLength = length;
  for (ULONG i = 0; i < length; ++i) e->Name[i] = Name[i];
  e->Name[length] = 0;
  e->Next = *Head;
  *Head = e;
  return true;
}

ULONG_PTR PropertyListGet(PropertyEntry* Head, const CHAR* Name) {
  PropertyEntry* e = Find(Head, Name, NameLength(Name));
  // A missing name and a stored 0 look the same to the caller.
  return e ? e->Value : 0;
}

void PropertyListFree(PropertyEntry** Head) {
  // The head moves on before the entry is freed and ends null, so the list can be filled again.
  while (PropertyEntry* e = *Head) {
    *Head = e->Next;
    Rtl::free(e);
  }
}
