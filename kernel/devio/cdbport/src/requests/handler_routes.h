// Where the dispatcher sends each command, and the steps around a command that belong to the
// handlers' modules: the flush of a recorder write run, the closing of a session, the tape result
// mapper and the tape model queries. Each entry names the function it calls, so that a wrong name
// or signature fails to build.
#pragma once
#include <ntddk.h>

#include "requests/dispatcher.h"

// Columns of the command table: the working device classes the engine serves.
enum CdbRouteColumn { CDB_ROUTE_TAPE, CDB_ROUTE_RECORDER, CDB_ROUTE_CDROM, CDB_ROUTE_OPTICAL, CDB_ROUTE_COLUMNS };

// Handlers of one command by column; null: the class does not serve the command. The drive-wide
// commands have no entries (the dispatcher runs them itself for every class).
struct CdbCommandRoute {
  CdbCommandRunner Handler[CDB_ROUTE_COLUMNS];
};
extern const CdbCommandRoute CdbCommandRoutes[Q_COMMAND_COUNT];

struct CdbHandlerSteps {
  // Sends whatever the recorder still holds of a write run to the medium.
  QRESULT (*FlushWrites)(CdbClient* Client);
  // Closes the session (Final: the disc too) of a recorder, or the medium of an optical drive.
  QRESULT (*CloseSession)(CdbClient* Client, BOOLEAN Final);
  QRESULT (*OpticalClose)(CdbClient* Client, BOOLEAN Close);
  // What a tape's failure means to the client.
  QRESULT (*TapeMapResult)(CdbClient* Client, IOREQ* Req, QRESULT Result);
};
extern const CdbHandlerSteps CdbSteps;

struct CdbTapeModelRoutes {
  UCHAR (*Kind)(const char* Vendor, const char* Product);
  BOOLEAN (*Tested)(const char* Vendor, const char* Product, const char* Revision);
  BOOLEAN (*WangtekFamily)(const char* Vendor, const char* Product);
  BOOLEAN (*DatFamily)(const char* Vendor, const char* Product);
};
extern const CdbTapeModelRoutes CdbTapeModels;

// The handlers written so far, each in the module named after what it does.
QRESULT CdbOpenMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);   // media_open.cpp
QRESULT CdbCloseMedia(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);  // media_close.cpp
