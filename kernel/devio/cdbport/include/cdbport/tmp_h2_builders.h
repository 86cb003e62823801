// TEMPORARY until the builders branch lands.
#pragma once
#include "cdbport/scsi_commands.h"
// Declares three command functions that each take the command state, two of which also take a
// structure for their results.
struct CdbAtipInfo { UCHAR DiscFlags; ULONG LeadInStart; ULONG LeadOutStart; };
USHORT CdbReadTocAtip(CdbCommandState* State, CdbAtipInfo* Out);
struct CdbVendorSpeeds { ULONG First; ULONG Second; UCHAR Byte25; };
USHORT CdbVendorSpeedQuery(CdbCommandState* State, CdbVendorSpeeds* Out);
USHORT CdbVendorEF(CdbCommandState* State);
