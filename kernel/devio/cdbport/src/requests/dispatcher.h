// The command dispatcher: runs the drive-wide commands itself and routes every other command
// by the client's working device class to the tape, recorder, CD-ROM or optical handlers.
#pragma once
#include <ntddk.h>

#include "cdbport/check_drive_info.h"
#include "requests/engine.h"

// Answered by QCHECKMEDIA when a new medium was found.
#define QR_NEW_MEDIA ((QRESULT)0x4356)

// The engine's command runner: every runnable request of a client's worker comes here.
QRESULT CdbDispatchCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);

// The drive-wide commands.
QRESULT CdbOpenDrive(CdbClient* Client);
QRESULT CdbCheckMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbCheckDrive(CdbClient* Client, PVOID Data, ULONG Length);

// Medium changes the drive reported (to the engine or to the class driver sharing the drive):
// the next QCHECKMEDIA answers the new medium, and an open medium's requests are refused with
// QR_NEW_MEDIA until it is opened again or closed. TRUE when a change was taken note of now.
BOOLEAN CdbNoticeMediumChange(CdbClient* Client);
// The medium the client just opened or closed is the drive's: changes so far are past.
VOID CdbSettleMediumChange(CdbClient* Client);
// Commands that act on the open medium's state, refused once that medium has left the drive.
BOOLEAN CdbNeedsOpenedMedium(UCHAR Command);
// Writes the drive letter path "X:\" of the Index-th letter that reaches the client's drive
// into Buffer (an empty string when none does).
QRESULT CdbDrivePath(CdbClient* Client, USHORT Index, PVOID Buffer, ULONG Length);
QRESULT CdbConfigFirst(CdbClient* Client, PVOID Data, ULONG Length);
QRESULT CdbConfigNext(CdbClient* Client, PVOID Data, ULONG Length);

// Preparation of the medium before the first write of a run, and the verify that a medium
// without defect reporting does not need.
QRESULT CdbPrepareRecorderWrite(CdbClient* Client, IOREQ* Req);
QRESULT CdbPrepareOpticalWrite(CdbClient* Client);
BOOLEAN CdbOpticalVerifyNeeded(const CdbClient* Client);

// Interface kinds of host adapters; the engine serves the SCSI port interface alone.
#define CDB_INTERFACE_SCSI_PORT 11
QRESULT CdbInstallPlatformKind(UCHAR Kind);

// The handlers of the media, transfer, session and tape commands; the dispatcher reaches them
// only through the tables of handler_routes.h. Each takes the request as the worker hands it over (its data
// buffer checked and captured) and returns a Q result word.
QRESULT CdbOpenMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbCloseMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbRecorderTransfer(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbRecorderWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbFlushWrites(CdbClient* Client);
QRESULT CdbRecorderFormat(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbRecorderEstimate(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbRecorderPosition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbReserveTrackCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbCachingPage(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbPreventCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbChangerMove(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbChangerSlots(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbCloseSession(CdbClient* Client, BOOLEAN Final);
QRESULT CdbCdromRead(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbCurrentPosition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbOpticalTransfer(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbOpticalFormat(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbOpticalEstimate(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbOpticalClose(CdbClient* Client, BOOLEAN Close);
QRESULT CdbTapeOpen(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeReopen(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeClose(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeReadWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeBulkErase(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapePreformat(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeFormat(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeRetension(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeEstimate(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapePartition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeSelectPartition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeFilemarks(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeRemaining(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapePosition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
// Tape models: the tape kind, whether a model is known to work, and the drive families that
// need their own handling.
UCHAR CdbTapeKind(const char* Vendor, const char* Product);
BOOLEAN CdbTestedTapeModel(const char* Vendor, const char* Product, const char* Revision);
BOOLEAN CdbWangtekFamily(const char* Vendor, const char* Product);
BOOLEAN CdbDatFamily(const char* Vendor, const char* Product);
// The tape result mapper: what a tape's failure means to the client.
QRESULT CdbTapeMapResult(CdbClient* Client, IOREQ* Req, QRESULT Result);
