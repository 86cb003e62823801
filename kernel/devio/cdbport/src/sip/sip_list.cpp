// The defect list of SIP-managed media: its tables, built at open and freed at close, and the
// look-ups the reads make in it.
#include "sip/sip_list.h"

#include "filter/srb_platform.h"  // the pool tag

CdbSipTable* CdbAddSipTable(CdbMediaState* Media, ULONG First, ULONG Last, ULONG Count) {
  // The table's entry count comes from the disc: sized with care, never trusted to fit.
  constexpr ULONG kMostEntries = 0x10000;
  if (Count > kMostEntries) return nullptr;
  const SIZE_T size = sizeof(CdbSipTable) + (SIZE_T)(Count ? Count - 1 : 0) * sizeof(CdbSipEntry);
  auto* t = (CdbSipTable*)ExAllocatePoolWithTag(NonPagedPool, size, CDB_POOL_TAG);
  if (t == nullptr) return nullptr;
  RtlZeroMemory(t, size);
  t->First = First;
  t->Last = Last;
  t->Count = Count;
  // Tables keep the order they were read in: the list grows at its tail.
  CdbSipTable** tail = &Media->SipList;
  while (*tail) tail = &(*tail)->Next;
  *tail = t;
  Media->SipCount += Count;
  return t;
}

VOID CdbFreeSipList(CdbMediaState* Media) {
  while (CdbSipTable* t = Media->SipList) {
    Media->SipList = t->Next;
    ExFreePoolWithTag(t, CDB_POOL_TAG);
  }
  Media->SipCount = 0;
}

ULONG CdbSipLocate(const CdbMediaState& Media, ULONG Address) {
  for (const CdbSipTable* t = Media.SipList; t; t = t->Next) {
    if (Address < t->First || Address > t->Last) continue;
    for (ULONG i = 0; i < t->Count; ++i)
      if (t->Entries[i].Replaced == Address) return t->Entries[i].Replacement;
  }
  return Address;
}

ULONG CdbSipFirstReplaced(const CdbMediaState& Media, ULONG Address, ULONG Count) {
  const ULONGLONG end = (ULONGLONG)Address + Count;
  ULONGLONG first = end;
  for (const CdbSipTable* t = Media.SipList; t; t = t->Next) {
    if (t->Last < Address || t->First >= end) continue;
    for (ULONG i = 0; i < t->Count; ++i) {
      const ULONG r = t->Entries[i].Replaced;
      if (r >= Address && r < first) first = r;
    }
  }
  return (ULONG)first;
}
