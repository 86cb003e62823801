// The defect list of media that keep their replaced blocks in a SIP table: which blocks the
// medium moved, and where to. The open builds it from the medium's table; the transfers read
// around the replaced blocks.
#pragma once
#include <ntddk.h>

#include "requests/client_context.h"

struct CdbSipEntry {
  ULONG Replaced;     // physical address of the block that was moved
  ULONG Replacement;  // where it lives now
  UCHAR Flags[2];
};

// One table of the list: the range of blocks it covers and its entries.
struct CdbSipTable {
  CdbSipTable* Next;
  ULONG First;
  ULONG Last;
  ULONG Count;
  CdbSipEntry Entries[1];  // Count of them
};

// Adds a table of Count entries covering First..Last at the end of the medium's list; null when
// memory runs out or Count is beyond any table (the list stays as it was). The caller fills the
// entries.
CdbSipTable* CdbAddSipTable(CdbMediaState* Media, ULONG First, ULONG Last, ULONG Count);
VOID CdbFreeSipList(CdbMediaState* Media);

// Where the block at Address lives: its replacement, or Address itself.
ULONG CdbSipLocate(const CdbMediaState& Media, ULONG Address);
// The first replaced block in Address..Address+Count-1, or Address+Count when there is none.
ULONG CdbSipFirstReplaced(const CdbMediaState& Media, ULONG Address, ULONG Count);
