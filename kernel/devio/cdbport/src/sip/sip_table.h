// The SIP defect list of a SIP-managed medium: the tables of blocks that the medium's own
// defect manager moved elsewhere. Read from the disc at open, used by reads, freed at close.
#pragma once
#include <ntddk.h>

#include "requests/client_context.h"
#include "cdb/scsi_commands.h"
#include "sip/sip_list.h"

// Addresses in the SIP structures are 20 bits; the high nibble of their 3-byte field is a flag.
#define CDB_SIP_ADDRESS_MASK 0x000FFFFFu

// Reads one 2048-byte block of the medium at Address into Block; FALSE when it cannot be read
// whole.
typedef BOOLEAN (*CdbSipBlockReader)(PVOID Context, ULONG Address, UCHAR* Block);

// Reads the SIP table of a medium whose recorded area ends at DiscEnd, block by block through
// Read, and builds its defect list in Media (any older list is freed first). Success marks the
// medium SIP-managed (CDB_MEDIA_SIP, and CDB_MEDIA_SIP_OFFSET for the offset layout); a medium
// without a table gets 0x0453 and keeps no list. Whatever the blocks hold, the list describes
// no more than they can.
QRESULT CdbParseSipTable(CdbSipBlockReader Read, PVOID Context, CdbMediaState* Media, ULONG DiscEnd);

// The same, with the blocks read from the drive.
QRESULT CdbReadSipTable(CdbCommandState* State, CdbMediaState* Media, ULONG DiscEnd);
