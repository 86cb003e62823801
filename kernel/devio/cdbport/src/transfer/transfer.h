// What the transfer handlers share: the chunked transfer, the position arithmetic of defect-list
// media, the drive reset of the read retries and the sense of the last failure.
#pragma once
#include <ntddk.h>

#include "requests/handler_routes.h"

// Detail byte of the results the transfer handlers make themselves.
#define CDB_DETAIL_TRANSFER 0x07

// ASC and ASCQ of the last failure, as the execute core kept them.
inline UCHAR CdbLastAsc(const CdbCommandState* S) { return (UCHAR)(S->ExtendedDetail >> 8); }
inline UCHAR CdbLastAscq(const CdbCommandState* S) { return (UCHAR)S->ExtendedDetail; }

// Sends Count blocks at Address in chunks the adapter takes: QWRITE writes Data, QREAD and
// QVERIFY read into it. A chunk the adapter refuses as too large is halved for good (the
// client's chunk size) and sent again. *Done receives the blocks that moved, from the sense
// information of a failed chunk; Fua asks reads to bypass the drive's cache.
QRESULT CdbChunkTransfer(CdbClient* Client, UCHAR Command, ULONG Address, PUCHAR Data, ULONG Count, BOOLEAN Fua,
                         ULONG* Done);

// One transfer request in progress: its start and count, the blocks done, and the failures so
// far. Tries counts consecutive failures without progress.
struct CdbPass {
  ULONG Start;
  ULONG Count;
  ULONG Done;
  ULONG Tries;
  ULONG Restarts;   // restarts of the whole request
  BOOLEAN Progress; // the failed pass moved blocks
  BOOLEAN AroundDefects;  // a read of SIP-managed media: replaced blocks from their replacements
};
// Decides after a failed pass whether to send the rest again (TRUE); may change the pass (its
// count, or its blocks done) and the result the request ends with.
typedef BOOLEAN (*CdbRetryRule)(CdbClient* Client, UCHAR Command, QRESULT Failure, CdbPass* Pass, QRESULT* Result);
// Sends the pass with the chunked transfer until it is done or the rule gives up.
QRESULT CdbTransferLoop(CdbClient* Client, UCHAR Command, PVOID Data, CdbPass* Pass, CdbRetryRule Rule);

// The chunked read of SIP-managed media: the blocks the medium replaced are read from their
// replacements, the rest in ranges between them.
QRESULT CdbSipDefectRead(CdbClient* Client, UCHAR Command, ULONG Address, PUCHAR Data, ULONG Count, BOOLEAN Fua,
                         ULONG* Done);

// Stops and starts the drive: what clears a drive stuck on a read.
VOID CdbResetDrive(CdbCommandState* S);

// The physical address of a start address on media that keep their defect list in a SIP table.
ULONG CdbSipPhysical(const CdbMediaState& M, USHORT Mode, ULONG Address);
inline BOOLEAN CdbSipManaged(const CdbMediaState& M) {
  return (M.Flags & (CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET)) != 0;
}


// Answer of a write that does not start where the disc can be written.
#define CDB_RESULT_MISADDRESSED_WRITE ((QRESULT)QResult(Q_BAD_REQUEST, 1, CDB_DETAIL_TRANSFER))
// Answer of a transfer before a medium was opened.
#define CDB_RESULT_NOT_OPEN ((QRESULT)QResult(Q_SEEK_ERROR, 2, CDB_DETAIL_TRANSFER))
// Answer of a position mode a drive cannot resolve, and of a block address a mode refuses.
#define CDB_RESULT_BAD_MODE ((QRESULT)QResult(Q_BAD_REQUEST, 1, CDB_DETAIL_TRANSFER))
#define CDB_RESULT_BAD_SESSION_ADDRESS ((QRESULT)QResult(Q_BAD_REQUEST, 2, CDB_DETAIL_TRANSFER))

// Starts a transfer request: nothing has moved yet, the start is resolved by the position mode
// (Cdrom: as a CD-ROM drive resolves sessions) and Count blocks of the drive's block size must
// fit the buffer the worker captured (BAD_REQUEST otherwise).
QRESULT CdbBeginPass(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length, BOOLEAN Cdrom, CdbPass* Pass);
// Ends it: the blocks that did not move, and the position after those that did.
VOID CdbEndPass(CdbClient* Client, IOREQ* Req, const CdbPass& Pass);

// The start address of a request by its position mode: 0x0787 before a medium was opened,
// 0x075A for modes the drive cannot resolve, 0x079A for a session address the mode refuses.
QRESULT CdbRecorderStart(CdbClient* Client, IOREQ* Req, ULONG* Start);
QRESULT CdbCdromStart(CdbClient* Client, IOREQ* Req, ULONG* Start);

// Opens a write run for a QWRITE at Start: checks the address and sets up the drive.
QRESULT CdbOpenWriteRun(CdbClient* Client, ULONG Start);
