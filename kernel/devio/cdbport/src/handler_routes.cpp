// The routing tables of handler_routes.h. "Missing" entries stand for handlers whose modules are
// not written yet: their commands answer that the component is missing, nothing is held to
// flush, a tape's failure keeps its own meaning and every tape counts as an unknown model.
#include "handler_routes.h"

namespace {

#define MISSING_HANDLER(Name) \
  QRESULT Missing##Name(CdbClient*, IOREQ*, PVOID, ULONG) { return QR_HANDLER_MISSING; }

MISSING_HANDLER(RecorderFormat)
MISSING_HANDLER(RecorderEstimate)
MISSING_HANDLER(RecorderPosition)
MISSING_HANDLER(ReserveTrackCommand)
MISSING_HANDLER(CachingPage)
MISSING_HANDLER(PreventCommand)
MISSING_HANDLER(ChangerMove)
MISSING_HANDLER(ChangerSlots)
MISSING_HANDLER(CurrentPosition)
MISSING_HANDLER(OpticalFormat)
MISSING_HANDLER(OpticalEstimate)
MISSING_HANDLER(TapeOpen)
MISSING_HANDLER(TapeReopen)
MISSING_HANDLER(TapeClose)
MISSING_HANDLER(TapeReadWrite)
MISSING_HANDLER(TapeBulkErase)
MISSING_HANDLER(TapePreformat)
MISSING_HANDLER(TapeFormat)
MISSING_HANDLER(TapeRetension)
MISSING_HANDLER(TapeEstimate)
MISSING_HANDLER(TapePartition)
MISSING_HANDLER(TapeSelectPartition)
MISSING_HANDLER(TapeFilemarks)
MISSING_HANDLER(TapeRemaining)
MISSING_HANDLER(TapePosition)

#undef MISSING_HANDLER

QRESULT MissingCloseSession(CdbClient*, BOOLEAN) { return QR_HANDLER_MISSING; }
QRESULT MissingOpticalClose(CdbClient*, BOOLEAN) { return QR_HANDLER_MISSING; }
QRESULT MissingTapeMapResult(CdbClient*, IOREQ*, QRESULT Result) { return Result; }

UCHAR MissingTapeKind(const char*, const char*) { return 0; }
BOOLEAN MissingTestedTapeModel(const char*, const char*) { return FALSE; }
BOOLEAN MissingWangtekFamily(const char*, const char*) { return FALSE; }
BOOLEAN MissingDatFamily(const char*, const char*) { return FALSE; }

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
    /* QOPENMEDIA */ {{MissingTapeOpen, CdbOpenMedia, CdbOpenMedia, CdbOpenMedia}},
    /* QCLOSEMEDIA */ {{MissingTapeClose, CdbCloseMedia, CdbCloseMedia, CdbCloseMedia}},
    /* QREAD */ {{MissingTapeReadWrite, CdbRecorderTransfer, CdbCdromRead, CdbOpticalTransfer}},
    /* QWRITE */ {{MissingTapeReadWrite, CdbRecorderWrite, nullptr, CdbOpticalTransfer}},
    /* QVERIFY */ {{MissingTapeReadWrite, CdbRecorderTransfer, nullptr, CdbOpticalTransfer}},
    /* QBULKERASE */ {{MissingTapeBulkErase}},
    /* QPREFORMAT */ {{MissingTapePreformat}},
    /* QFORMAT */ {{MissingTapeFormat, MissingRecorderFormat, nullptr, MissingOpticalFormat}},
    /* QRETENSION */ {{MissingTapeRetension}},
    /* QESTIMATE */ {{MissingTapeEstimate, MissingRecorderEstimate, nullptr, MissingOpticalEstimate}},
    /* QTESTDMA */ {},
    /* QPARTITION */ {{MissingTapePartition, MissingReserveTrackCommand, nullptr, MissingReserveTrackCommand}},
    /* QSELPARTITION */ {{MissingTapeSelectPartition, MissingCachingPage, MissingCachingPage, MissingCachingPage}},
    /* QWRITEFILEMARK */ {{MissingTapeFilemarks}},
    /* QREMAININGCAP */ {{MissingTapeRemaining}},
    /* QREADPOS */ {{MissingTapePosition, MissingRecorderPosition, MissingCurrentPosition, MissingCurrentPosition}},
    /* QREOPENMEDIA */ {{MissingTapeReopen, CdbOpenMedia, nullptr, NothingToDo}},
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

const CdbHandlerSteps CdbSteps = {CdbFlushWrites, MissingCloseSession, MissingOpticalClose, MissingTapeMapResult};

const CdbTapeModelRoutes CdbTapeModels = {MissingTapeKind, MissingTestedTapeModel, MissingWangtekFamily,
                                          MissingDatFamily};
