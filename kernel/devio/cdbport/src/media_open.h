// The stages of opening a recorder or optical medium, shared by the open's modules and their
// tests.
#pragma once
#include <ntddk.h>

#include "cdbport/client_context.h"

// Detail byte of results the media open makes itself.
#define CDB_DETAIL_MEDIA_OPEN 0x28

// Wakes the drive for an open: at most two passes of TEST UNIT READY, starting a drive that is
// not ready and loading an empty one (unless NoAutoStart, which answers NO_MEDIA at once).
USHORT CdbWakeDrive(CdbCommandState* State, BOOLEAN NoAutoStart);

// Reads the capabilities page into Page (*Got bytes) and, unless another party's lock is
// recorded already, asks the drive's operational-change event whether one holds the medium.
// *MmcLess is TRUE when the drive knows no capabilities page (the result is then success).
USHORT CdbReadCapabilities(CdbCommandState* State, CdbMediaState* Media, UCHAR* Page, ULONG PageSize, ULONG* Got,
                           BOOLEAN* MmcLess);
