// The routing tables of handler_routes.h. "Missing" entries stand for handlers whose modules are
// not written yet: their commands answer that the component is missing, nothing is held to
// flush.
#include "handler_routes.h"
#include "tape_engine.h"

namespace {

#define MISSING_HANDLER(Name) \
  QRESULT Missing##Name(CdbClient*, IOREQ*, PVOID, ULONG) { return QR_HANDLER_MISSING; }

MISSING_HANDLER(RecorderTransfer)
MISSING_HANDLER(RecorderWrite)
MISSING_HANDLER(RecorderFormat)
MISSING_HANDLER(RecorderEstimate)
MISSING_HANDLER(RecorderPosition)
MISSING_HANDLER(ReserveTrackCommand)
MISSING_HANDLER(CachingPage)
MISSING_HANDLER(PreventCommand)
MISSING_HANDLER(ChangerMove)
MISSING_HANDLER(ChangerSlots)
MISSING_HANDLER(CdromRead)
MISSING_HANDLER(CurrentPosition)
MISSING_HANDLER(OpticalTransfer)
MISSING_HANDLER(OpticalFormat)
MISSING_HANDLER(OpticalEstimate)

#undef MISSING_HANDLER

// Nothing is held without the recorder's write path, so there is nothing to flush.
QRESULT MissingFlushWrites(CdbClient*) { return Q_SUCCESS; }
QRESULT MissingCloseSession(CdbClient*, BOOLEAN) { return QR_HANDLER_MISSING; }
QRESULT MissingOpticalClose(CdbClient*, BOOLEAN) { return QR_HANDLER_MISSING; }

// QCLOSESESSION names in its block whether the session (0: the disc too) or the medium closes.
QRESULT CloseSession(CdbClient* Client, IOREQ* Req, PVOID, ULONG) { return CdbSteps.CloseSession(Client, Req->Block == 0); }
QRESULT OpticalClose(CdbClient* Client, IOREQ* Req, PVOID, ULONG) { return CdbSteps.OpticalClose(Client, Req->Block != 0); }
QRESULT NothingToDo(CdbClient*, IOREQ*, PVOID, ULONG) { return Q_SUCCESS; }

}  // namespace

// QVERIFY and QWRITE have steps of their own before their handler (the dispatcher's RouteSpecial).
const CdbCommandRoute CdbCommandRoutes[Q_COMMAND_COUNT] = {
    /* QDIAG */ {},
    /* QCONFIGFIRST */ {},
    /* QCONFIGNEXT */ {},
    /* QOPENDRIVE */ {},
    /* QCLOSEDRIVE */ {},
    /* QOPENMEDIA */ {{CdbTapeOpen, CdbOpenMedia, CdbOpenMedia, CdbOpenMedia}},
    /* QCLOSEMEDIA */ {{CdbTapeClose, CdbCloseMedia, CdbCloseMedia, CdbCloseMedia}},
    /* QREAD */ {{CdbTapeReadWrite, MissingRecorderTransfer, MissingCdromRead, MissingOpticalTransfer}},
    /* QWRITE */ {{CdbTapeWrite, MissingRecorderWrite, nullptr, MissingOpticalTransfer}},
    /* QVERIFY */ {{CdbTapeReadWrite, MissingRecorderTransfer, nullptr, MissingOpticalTransfer}},
    /* QBULKERASE */ {{CdbTapeBulkErase}},
    /* QPREFORMAT */ {{CdbTapePreformat}},
    /* QFORMAT */ {{CdbTapeFormat, MissingRecorderFormat, nullptr, MissingOpticalFormat}},
    /* QRETENSION */ {{CdbTapeRetension}},
    /* QESTIMATE */ {{CdbTapeEstimate, MissingRecorderEstimate, nullptr, MissingOpticalEstimate}},
    /* QTESTDMA */ {},
    /* QPARTITION */ {{CdbTapePartition, MissingReserveTrackCommand, nullptr, MissingReserveTrackCommand}},
    /* QSELPARTITION */ {{CdbTapeSelectPartition, MissingCachingPage, MissingCachingPage, MissingCachingPage}},
    /* QWRITEFILEMARK */ {{CdbTapeFilemarks}},
    /* QREMAININGCAP */ {{CdbTapeRemaining}},
    /* QREADPOS */ {{CdbTapePosition, MissingRecorderPosition, MissingCurrentPosition, MissingCurrentPosition}},
    /* QREOPENMEDIA */ {{CdbTapeReopen, CdbOpenMedia, nullptr, NothingToDo}},
    /* QMOVEMEDIA */ {{nullptr, MissingChangerMove}},
    /* QSLOTINFO */ {{nullptr, MissingChangerSlots}},
    /* QSETNAME */ {},
    /* QSTEPDOWN */ {},
    /* QCHECKMEDIA */ {},
    /* QDRIVEPATH */ {},
    /* QTESTED */ {},
    /* QCLOSESESSION */ {{nullptr, CloseSession, nullptr, OpticalClose}},
    /* QPREVENT */ {{nullptr, MissingPreventCommand, MissingPreventCommand, MissingPreventCommand}},
    /* QCHECKDRIVE */ {},
};

const CdbHandlerSteps CdbSteps = {MissingFlushWrites, MissingCloseSession, MissingOpticalClose, CdbTapeMapResult};

const CdbTapeModelRoutes CdbTapeModels = {CdbTapeKind, CdbTestedTapeModel, CdbWangtekFamily, CdbDatFamily};
