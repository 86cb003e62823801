// The command dispatcher: the drive-wide commands, the routing by working device class through
// handler_routes.h, the flush of an open recorder write run, and the tape bookkeeping around each
// command.
#include "requests/handler_routes.h"

namespace {

using Column = CdbRouteColumn;
constexpr Column kTape = CDB_ROUTE_TAPE, kRecorder = CDB_ROUTE_RECORDER, kCdrom = CDB_ROUTE_CDROM,
                 kOptical = CDB_ROUTE_OPTICAL, kColumns = CDB_ROUTE_COLUMNS;

BOOLEAN IsDriveWide(UCHAR Command) {
  switch (Command) {
    case QDIAG: case QCONFIGFIRST: case QCONFIGNEXT: case QOPENDRIVE: case QCLOSEDRIVE:
    case QCHECKMEDIA: case QDRIVEPATH: case QTESTED: case QCHECKDRIVE:
      return TRUE;
    default:
      return FALSE;
  }
}

// The column of a working class; kColumns for a class the engine does not serve.
Column ColumnOf(UCHAR WorkingClass) {
  switch (WorkingClass) {
    case DEVCLASS_TAPE: return kTape;
    case DEVCLASS_WORM: return kRecorder;
    case DEVCLASS_CDROM: return kCdrom;
    case DEVCLASS_RWOPTICAL: case DEVCLASS_DISK: return kOptical;
    default: return kColumns;
  }
}

QRESULT Refused(CdbClient* Client, UCHAR Command) {
  Client->ExtendedDetail = Command;
  return Client->Context.Command.DeviceClass == DEVCLASS_TAPE ? QR_TAPE_REFUSED : QR_CLASS_REFUSED;
}

QRESULT DriveWide(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  switch (Req->Command) {
    case QDIAG: return QR_DIAG_REFUSED;
    case QCONFIGFIRST: return CdbConfigFirst(Client, Data, Length);
    case QCONFIGNEXT: return CdbConfigNext(Client, Data, Length);
    case QOPENDRIVE: return CdbOpenDrive(Client);
    case QCLOSEDRIVE: return Q_SUCCESS;
    case QCHECKMEDIA: return CdbCheckMedia(Client, Req, Data, Length);
    case QDRIVEPATH: return CdbDrivePath(Client, (USHORT)Req->Block, Data, Length);
    case QTESTED:
      Client->Config.Flags = (USHORT)((Client->Config.Flags & ~DCF_TESTED) | ((Req->Block & 1) ? DCF_TESTED : 0));
      return Q_SUCCESS;
    case QCHECKDRIVE: return CdbCheckDrive(Client, Data, Length);
  }
  return Refused(Client, Req->Command);
}

// Commands with steps of their own before their handler, or in its place. *Handled is FALSE
// when the table's handler runs as it stands.
QRESULT RouteSpecial(CdbClient* Client, IOREQ* Req, Column Col, BOOLEAN* Handled) {
  CdbMediaState& m = Client->Context.Media;
  *Handled = TRUE;
  switch (Req->Command) {
    case QVERIFY:
      if (Col == kRecorder && (m.Flags & CDB_MEDIA_RANDOM_WRITABLE)) {
        Req->Remaining = 0;
        return Q_SUCCESS;
      }
      if (Col == kOptical && !CdbOpticalVerifyNeeded(Client)) {
        Req->Remaining = 0;
        return Q_SUCCESS;
      }
      break;
    case QWRITE: {
      // The medium is made ready for writing before the first write of a run.
      QRESULT r = Q_SUCCESS;
      if (Col == kRecorder) r = CdbPrepareRecorderWrite(Client, Req);
      if (Col == kOptical) r = CdbPrepareOpticalWrite(Client);
      if (r != Q_SUCCESS) return r;
      break;
    }
  }
  *Handled = FALSE;
  return Q_SUCCESS;
}

// The append position holds only across the commands that keep a tape where it is.
BOOLEAN KeepsAppendPosition(const IOREQ* Req) {
  switch (Req->Command) {
    case QREADPOS: case QCHECKMEDIA: case QREMAININGCAP: case QWRITEFILEMARK:
      return TRUE;
    case QWRITE:
      return Req->PositionMode == POS_NONE || Req->PositionMode == POS_RLBK;
    default:
      return FALSE;
  }
}

VOID BookkeepBefore(CdbClientContext* C, const IOREQ* Req) {
  if (C->AppendPosition) C->AppendPosition = KeepsAppendPosition(Req);
  if (C->Command.EarlyWarning) C->Command.EarlyWarning = C->AppendPosition;
}

VOID BookkeepAfter(CdbClientContext* C, const IOREQ* Req, QRESULT Result) {
  const BOOLEAN counted = (Req->Command == QWRITE || Req->Command == QWRITEFILEMARK) && Req->Count != 0;
  const BOOLEAN toEnd = (Req->Command == QREAD || Req->Command == QWRITE) && Req->PositionMode == POS_EOD;
  if (QCode(Result) == Q_BLANK_BLOCK || counted || toEnd) C->AppendPosition = TRUE;
  if (QCode(Result) == Q_NEAR_END_OF_MEDIA) C->Command.EarlyWarning = TRUE;
}

// Failures of these commands mean what they say on tapes too.
BOOLEAN TapeResultKept(UCHAR Command) {
  switch (Command) {
    case QCONFIGFIRST: case QCONFIGNEXT: case QOPENDRIVE: case QCLOSEDRIVE: case QCLOSEMEDIA: case QTESTED:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

QRESULT CdbDispatchCommand(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbClientContext* ctx = &Client->Context;
  const UCHAR command = Req->Command;
  if (command >= Q_COMMAND_COUNT) return Refused(Client, command);
  const Column col = ColumnOf(ctx->Command.DeviceClass);
  const BOOLEAN driveWide = IsDriveWide(command);
  // A refused command leaves the client as it was: decided before anything runs.
  if (!driveWide && (col == kColumns || CdbCommandRoutes[command].Handler[col] == nullptr)) return Refused(Client, command);

  BookkeepBefore(ctx, Req);
  ctx->Command.ExtendedDetail = 0;
  QRESULT result = Q_SUCCESS;
  // A medium that left the drive while open takes no more requests meant for it: they would
  // land on whatever disc is in the drive now.
  CdbNoticeMediumChange(Client);
  const BOOLEAN forMedium = col != kTape && CdbNeedsOpenedMedium(command);
  if (forMedium && ctx->Media.Swapped) return QR_NEW_MEDIA;
  CdbPlatformState& platform = ctx->Command.Platform;
  platform.GuardMedium = forMedium && ctx->Media.ChunkBlocks != 0;
  platform.MediumChanges = ctx->Media.ChangesSeen;
  // Whatever the recorder still holds of a write run goes to the medium before anything else.
  if (ctx->Media.WriteRunOpen && ctx->Command.RecorderClass != 0 && command != QWRITE)
    result = CdbSteps.FlushWrites(Client);
  // A failed flush still lets the medium be closed: it is never left locked in the drive. The
  // flush's failure is the result then.
  if (result == Q_SUCCESS || command == QCLOSEMEDIA) {
    QRESULT own;
    if (driveWide) {
      own = DriveWide(Client, Req, Data, Length);
    } else {
      BOOLEAN handled;
      own = RouteSpecial(Client, Req, col, &handled);
      if (!handled) own = CdbCommandRoutes[command].Handler[col](Client, Req, Data, Length);
    }
    if (result == Q_SUCCESS) result = own;
    const BOOLEAN opened = (command == QOPENMEDIA || command == QREOPENMEDIA) && own == Q_SUCCESS;
    if (opened || command == QCLOSEMEDIA) CdbSettleMediumChange(Client);
  }
  // A request stopped because its medium left the drive on the way says so in the one form
  // QCHECKMEDIA uses; a drive that found no medium at all said what the client needs to know.
  if (platform.GuardMedium && CdbNoticeMediumChange(Client) && QCode(result) == Q_NEW_MEDIA) result = QR_NEW_MEDIA;
  platform.GuardMedium = FALSE;
  if (Client->ExtendedDetail == 0) Client->ExtendedDetail = ctx->Command.ExtendedDetail;
  BookkeepAfter(ctx, Req, result);
  if (col == kTape && (command == QOPENMEDIA || command == QCHECKMEDIA || (result != Q_SUCCESS && !TapeResultKept(command))))
    result = CdbSteps.TapeMapResult(Client, Req, result);
  return result;
}
