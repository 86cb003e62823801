// The routing tables of handler_routes.h. "Missing" entries stand for handlers whose modules are
// not written yet: their commands answer that the component is missing, a tape's failure keeps
// its own meaning and every tape counts as an unknown model.
#include "handler_routes.h"
#include "media_commands.h"

namespace {

#define MISSING_HANDLER(Name) \
  QRESULT Missing##Name(CdbClient*, IOREQ*, PVOID, ULONG) { return QR_HANDLER_MISSING; }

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

QRESULT MissingTapeMapResult(CdbClient*, IOREQ*, QRESULT Result) { return Result; }

UCHAR MissingTapeKind(const char*, const char*) { return 0; }
BOOLEAN MissingTestedTapeModel(const char*, const char*) { return FALSE; }
BOOLEAN MissingWangtekFamily(const char*, const char*) { return FALSE; }
BOOLEAN MissingDatFamily(const char*, const char*) { return FALSE; }

// QCLOSESESSION names in its block whether the session (0: the disc too) or the medium closes.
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
    /* QFORMAT */ {{MissingTapeFormat, CdbRecorderFormat, nullptr, CdbOpticalFormat}},
    /* QRETENSION */ {{MissingTapeRetension}},
    /* QESTIMATE */ {{MissingTapeEstimate, CdbRecorderEstimate, nullptr, CdbOpticalEstimate}},
    /* QTESTDMA */ {},
    /* QPARTITION */ {{MissingTapePartition, CdbReserveTrackCommand, nullptr, CdbReserveTrackCommand}},
    /* QSELPARTITION */ {{MissingTapeSelectPartition, CdbCachingChoice, CdbCachingChoice, CdbCachingChoice}},
    /* QWRITEFILEMARK */ {{MissingTapeFilemarks}},
    /* QREMAININGCAP */ {{MissingTapeRemaining}},
    /* QREADPOS */ {{MissingTapePosition, CdbRecorderPosition, CdbCurrentPosition, CdbCurrentPosition}},
    /* QREOPENMEDIA */ {{MissingTapeReopen, CdbOpenMedia, nullptr, NothingToDo}},
    /* QMOVEMEDIA */ {{nullptr, CdbChangerMove}},
    /* QSLOTINFO */ {{nullptr, CdbChangerSlots}},
    /* QSETNAME */ {},
    /* QSTEPDOWN */ {},
    /* QCHECKMEDIA */ {},
    /* QDRIVEPATH */ {},
    /* QTESTED */ {},
    /* QCLOSESESSION */ {{nullptr, CdbCloseSessionCommand, nullptr, OpticalClose}},
    /* QPREVENT */ {{nullptr, CdbPreventCommand, CdbPreventCommand, CdbPreventCommand}},
    /* QCHECKDRIVE */ {},
};

const CdbHandlerSteps CdbSteps = {CdbFlushWrites, CdbCloseSessionStep, CdbOpticalClose, MissingTapeMapResult};

const CdbTapeModelRoutes CdbTapeModels = {MissingTapeKind, MissingTestedTapeModel, MissingWangtekFamily,
                                          MissingDatFamily};
