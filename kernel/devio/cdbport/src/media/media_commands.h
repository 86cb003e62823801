// The recorder and optical commands beside open, close and the transfers: closing sessions,
// formatting and blanking, time estimates, track reservation, the caching choice, medium
// prevention, the position query and the disc changer. Each lives in the module named after it;
// requests/handler_routes.cpp routes to them.
#pragma once
#include <ntddk.h>

#include "requests/dispatcher.h"

// Detail byte of the results these commands make themselves.
#define CDB_DETAIL_SESSION_CLOSE 0x29
#define CDB_DETAIL_FORMAT 0x17
#define CDB_DETAIL_RESERVE_TRACK 0x24
#define CDB_DETAIL_CACHING_PAGE 0x25
#define CDB_DETAIL_CHANGER_MOVE 0x4E
#define CDB_DETAIL_CHANGER_SLOTS 0x4F

// Waits after an immediate command for as long as the drive works on it: until it is ready,
// the client aborts or the medium goes.
QRESULT CdbWaitForOperation(CdbCommandState* State);

// The layout of a recorder's disc read again after its sessions or tracks changed.
QRESULT CdbProbeLayoutAgain(CdbClient* Client);

// session_close.cpp. The recorder's session (Final: the disc too) is closed; *WaitHint gets the
// blocks still to write when the session is too short to close.
QRESULT CdbCloseSession(CdbClient* Client, BOOLEAN Final, USHORT* WaitHint);
QRESULT CdbCloseSessionStep(CdbClient* Client, BOOLEAN Final);
QRESULT CdbCloseSessionCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
// The open packet session or background format of a medium written in place is ended.
QRESULT CdbOpticalClose(CdbClient* Client, BOOLEAN Final);

// recorder_format.cpp and optical_format.cpp: QFORMAT. IOREQ CommandValue holds the format kind:
// quick erase, quick format, or any other value for a full format.
#define CDB_FORMAT_QUICK_ERASE 0xFFFFu
#define CDB_FORMAT_QUICK 0xFFFEu
QRESULT CdbRecorderFormat(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbOpticalFormat(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);

// media_estimates.cpp: QESTIMATE fills the 12-byte estimate record.
QRESULT CdbRecorderEstimate(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbOpticalEstimate(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);

// track_reservation.cpp: QPARTITION on recorders and optical drives.
QRESULT CdbReserveTrackCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
// caching_choice.cpp: QSELPARTITION.
QRESULT CdbCachingChoice(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
// medium_prevention.cpp: QPREVENT.
QRESULT CdbPreventCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
// read_position.cpp: QREADPOS of recorders, and of CD-ROM and optical drives.
QRESULT CdbRecorderPosition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbCurrentPosition(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
// disc_changer.cpp: QMOVEMEDIA and QSLOTINFO of the one changer model served.
QRESULT CdbChangerMove(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbChangerSlots(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
