// The routing tables of handler_routes.h.
#include "requests/handler_routes.h"
#include "media/media_commands.h"
#include "tape/tape_engine.h"

namespace {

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
    /* QOPENMEDIA */ {{CdbTapeOpen, CdbOpenMedia, CdbOpenMedia, CdbOpenMedia}},
    /* QCLOSEMEDIA */ {{CdbTapeClose, CdbCloseMedia, CdbCloseMedia, CdbCloseMedia}},
    /* QREAD */ {{CdbTapeReadWrite, CdbRecorderTransfer, CdbCdromRead, CdbOpticalTransfer}},
    /* QWRITE */ {{CdbTapeWrite, CdbRecorderWrite, nullptr, CdbOpticalTransfer}},
    /* QVERIFY */ {{CdbTapeReadWrite, CdbRecorderTransfer, nullptr, CdbOpticalTransfer}},
    /* QBULKERASE */ {{CdbTapeBulkErase}},
    /* QPREFORMAT */ {{CdbTapePreformat}},
    /* QFORMAT */ {{CdbTapeFormat, CdbRecorderFormat, nullptr, CdbOpticalFormat}},
    /* QRETENSION */ {{CdbTapeRetension}},
    /* QESTIMATE */ {{CdbTapeEstimate, CdbRecorderEstimate, nullptr, CdbOpticalEstimate}},
    /* QTESTDMA */ {},
    /* QPARTITION */ {{CdbTapePartition, CdbReserveTrackCommand, nullptr, CdbReserveTrackCommand}},
    /* QSELPARTITION */ {{CdbTapeSelectPartition, CdbCachingChoice, CdbCachingChoice, CdbCachingChoice}},
    /* QWRITEFILEMARK */ {{CdbTapeFilemarks}},
    /* QREMAININGCAP */ {{CdbTapeRemaining}},
    /* QREADPOS */ {{CdbTapePosition, CdbRecorderPosition, CdbCurrentPosition, CdbCurrentPosition}},
    /* QREOPENMEDIA */ {{CdbTapeReopen, CdbOpenMedia, nullptr, NothingToDo}},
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

const CdbHandlerSteps CdbSteps = {CdbFlushWrites, CdbCloseSessionStep, CdbOpticalClose, CdbTapeMapResult};

const CdbTapeModelRoutes CdbTapeModels = {CdbTapeKind, CdbTestedTapeModel, CdbWangtekFamily, CdbDatFamily};
