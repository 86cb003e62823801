// Named pointer-sized values in a singly linked list: per-thread properties and the system property
// store. Names are narrow, case-sensitive, compared by exact length.
#pragma once
#include <runtime/export.h>

struct PropertyEntry {
  PropertyEntry* Next;
  ULONG_PTR Value;
  ULONG NameLength;
  CHAR Name[1];  // NUL-terminated, allocated with the entry
};

// Sets or adds Name; false when memory is short (the list is unchanged).
bool PropertyListSet(PropertyEntry** Head, const CHAR* Name, ULONG_PTR Value);
// The value, or 0 when absent.
ULONG_PTR PropertyListGet(PropertyEntry* Head, const CHAR* Name);
void PropertyListFree(PropertyEntry** Head);
