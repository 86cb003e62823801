#pragma once
// A driver's list of its own records, linked through their Next field and guarded by a spin
// lock of the driver's.
#include <nt/ke.h>

namespace common {

template <class Record>
VOID LockedPush(KSPIN_LOCK* Lock, Record** Head, Record* Item) {
  KIRQL irql;
  KeAcquireSpinLock(Lock, &irql);
  Item->Next = *Head;
  *Head = Item;
  KeReleaseSpinLock(Lock, irql);
}

// Unlinks Item when it is on the list; a record not on it is left alone.
template <class Record>
VOID LockedRemove(KSPIN_LOCK* Lock, Record** Head, Record* Item) {
  KIRQL irql;
  KeAcquireSpinLock(Lock, &irql);
  for (Record** link = Head; *link; link = &(*link)->Next) {
    if (*link == Item) {
      *link = Item->Next;
      break;
    }
  }
  KeReleaseSpinLock(Lock, irql);
}

}  // namespace common
