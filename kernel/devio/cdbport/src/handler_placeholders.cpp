// Weak stand-ins for the media, transfer, session and tape handlers, which come with their own
// parts of the engine; their real definitions take precedence at link time. Until then those
// commands answer that the component is missing, and tapes count as unknown models.
#include "cdbport/dispatcher.h"

#define WEAK __attribute__((weak))
#define MISSING(Name) \
  WEAK QRESULT Name(CdbClient*, IOREQ*, PVOID, ULONG) { return QR_HANDLER_MISSING; }

MISSING(CdbOpenMedia)
MISSING(CdbCloseMedia)
MISSING(CdbRecorderTransfer)
MISSING(CdbRecorderWrite)
MISSING(CdbRecorderFormat)
MISSING(CdbRecorderEstimate)
MISSING(CdbRecorderPosition)
MISSING(CdbReserveTrackCommand)
MISSING(CdbCachingPage)
MISSING(CdbPreventCommand)
MISSING(CdbChangerMove)
MISSING(CdbChangerSlots)
MISSING(CdbCdromRead)
MISSING(CdbCurrentPosition)
MISSING(CdbOpticalTransfer)
MISSING(CdbOpticalFormat)
MISSING(CdbOpticalEstimate)
MISSING(CdbTapeOpen)
MISSING(CdbTapeReopen)
MISSING(CdbTapeClose)
MISSING(CdbTapeReadWrite)
MISSING(CdbTapeBulkErase)
MISSING(CdbTapePreformat)
MISSING(CdbTapeFormat)
MISSING(CdbTapeRetension)
MISSING(CdbTapeEstimate)
MISSING(CdbTapePartition)
MISSING(CdbTapeSelectPartition)
MISSING(CdbTapeFilemarks)
MISSING(CdbTapeRemaining)
MISSING(CdbTapePosition)

// Nothing is held without the recorder's write path, so there is nothing to flush.
WEAK QRESULT CdbFlushWrites(CdbClient*) { return Q_SUCCESS; }
WEAK QRESULT CdbCloseSession(CdbClient*, BOOLEAN) { return QR_HANDLER_MISSING; }
WEAK QRESULT CdbOpticalClose(CdbClient*, BOOLEAN) { return QR_HANDLER_MISSING; }
WEAK QRESULT CdbTapeMapResult(CdbClient*, IOREQ*, QRESULT Result) { return Result; }
WEAK UCHAR CdbTapeKind(const char*, const char*) { return 0; }
WEAK BOOLEAN CdbTestedTapeModel(const char*, const char*) { return FALSE; }
WEAK BOOLEAN CdbWangtekFamily(const char*, const char*) { return FALSE; }
WEAK BOOLEAN CdbDatFamily(const char*, const char*) { return FALSE; }
