// The execute core: LUN, platform call, status and sense to a Q result, NOT READY retries, and
// the wait until a drive is ready.
#include "cdb/quirks.h"
#include "cdb/scsi_commands.h"

namespace {

// NOT READY results of a class other than 3 are retried every 50 ms until 3000 ms have passed
// since the first attempt. Time spent inside the command counts as well.
constexpr ULONG kRetryMs = 50;
constexpr ULONG kNotReadyWindowMs = 3000;

// Interrupt time runs in units of 100 ns, so 10000 of them make a millisecond, and setting the
// system clock does not disturb a wait.
ULONGLONG NowMs() { return KeQueryInterruptTime() / 10000; }

VOID SleepMs(ULONG Ms) {
  if (Ms == 0) return;
  LARGE_INTEGER t;
  // A negative due time is relative: 50 ms becomes -500000 units. The thread blocks, so callers
  // must run below DISPATCH_LEVEL.
  t.QuadPart = -static_cast<LONGLONG>(Ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// For these commands a CHECK CONDITION with sense key 0 and ASC 0 becomes NOT READY and is
// retried.
bool EmptySenseMeansNotReady(UCHAR Opcode) {
  return Opcode == scsiop::kTestUnitReady || Opcode == scsiop::kModeSense10 || Opcode == scsiop::kReadDiscInformation ||
         Opcode == scsiop::kReadTrackInformation || Opcode == scsiop::kGetConfiguration;
}

}  // namespace

// A drive that is becoming ready (formatting, closing a session, blanking) is waited for as
// long as it keeps saying so: such work runs for many minutes, and giving up early would report
// a failure for work that succeeds. The wait ends on abort, on removal, or when the drive stops
// answering (its command times out); callers that know a bound may set one.
VOID CdbInitCommandState(CdbCommandState* State) {
  State->BecomingReadyLimitMs = 0;
  // The class is derived from Quirks, which must be set before this call.
  State->RecorderClass = CdbRecorderClassOf(State->Quirks);
}

ULONG CdbLastSense(const CdbCommandState* State) { return State->LastSenseValid ? State->LastSenseInfo : 0; }

QRESULT CdbDecodeSense(CdbCommandState* State, const UCHAR* Sense, ULONG Length) {
  CdbSenseDrive drive = {State->RecorderClass, State->DeviceClass == 1, State->TapeGeometryMode, State->TapeDensity,
                         static_cast<UCHAR>(State->AnsiVersion & 7)};
  CdbSenseOutcome out = CdbDecodeSenseData(drive, Sense, Length);
  State->LastSenseValid = out.Valid;
  State->LastSenseInfo = out.Information;
  State->ExtendedDetail = out.ExtendedDetail;
  // Set but not cleared here, so a later decode without the condition leaves it standing.
  if (out.MediaAbsent) State->MediaAbsent = TRUE;
  return out.Result;
}

QRESULT CdbExecuteCdb(CdbCommandState* State, UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length, UCHAR Direction) {
  if (State == nullptr || Cdb == nullptr || CdbLength == 0 || CdbLength > 16)
    return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE);
  State->LastSenseValid = FALSE;
  State->Transferred = 0;
  // The LUN goes into the top three bits of the caller's own CDB: LUN 1 turns byte 1 from 0x01
  // into 0x21.
  Cdb[1] = static_cast<UCHAR>((Cdb[1] & 0x1F) | (State->Platform.Drive.Lun << 5));
  const ULONGLONG start = NowMs();
  const ULONG limit = State->BecomingReadyLimitMs;
  for (;;) {
    CdbSrbReply reply;
    QRESULT result = CdbExecuteSrb(&State->Platform, Cdb, CdbLength, Data, Length, Direction, &reply);
    State->Transferred = reply.Transferred;
    if (QCode(result) == Q_DRIVE_ERROR) {
      switch (reply.ScsiStatus) {
        case 0:
          break;
        case SCSISTAT_CHECK_CONDITION:
          // A CHECK CONDITION met while sense is already being handled keeps its drive error, so
          // fetching sense cannot recurse without end.
          if (State->Decoding) break;
          State->Decoding = TRUE;
          {
            UCHAR sense[CDB_SENSE_LENGTH];
            ULONG senseLength = CDB_SENSE_LENGTH;
            USHORT fetched = 0;
            // Class 3 means the sense must be fetched by a command of its own, which leaves the
            // sense length in Transferred. Otherwise it came with the reply.
            if (QClass(result) == 3) {
              fetched = CdbRequestSense(State, sense);
              senseLength = State->Transferred;
            } else {
              RtlCopyMemory(sense, reply.Sense, CDB_SENSE_LENGTH);
            }
            // If the fetch itself failed, its error replaces the result and nothing is decoded.
            if (fetched != 0) {
              result = fetched;
            } else {
              result = CdbDecodeSense(State, sense, senseLength);
              // Bytes beyond the sense received count as zero, so a very short answer is treated
              // as empty sense.
              const UCHAR key = senseLength > 2 ? (sense[2] & 0x0F) : 0;
              const UCHAR asc = senseLength > 12 ? sense[12] : 0;
              if (key == 0 && asc == 0 && EmptySenseMeansNotReady(Cdb[0]))
                result = QResult(Q_NOT_READY, 0, CDB_DETAIL_SRB);
            }
          }
          State->Decoding = FALSE;
          break;
        case SCSISTAT_BUSY:
          // Class 3 puts a busy drive under the open-ended wait below, not the 3000 ms window.
          result = QResult(Q_NOT_READY, 3, CDB_DETAIL_SRB);
          break;
        case SCSISTAT_RESERVATION_CONFLICT:
          result = QResult(Q_DRIVE_UNAVAILABLE, 1, CDB_DETAIL_SRB);
          break;
        default:
          State->ExtendedDetail = reply.ScsiStatus;
          result = QResult(Q_DRIVE_ERROR, 3, CDB_DETAIL_SRB);
          break;
      }
    }
    if (QCode(result) == Q_NOT_READY) {
      const ULONGLONG elapsed = NowMs() - start;
      // Class 3 waits until the drive answers otherwise, an abort is flagged or a nonzero limit
      // has passed.
      if (QClass(result) == 3) {
        if (CdbReadFlag(&State->AbortType) != 0) return QResult(Q_ABORTED, 1, CDB_DETAIL_SRB);
        if (limit && elapsed >= limit) return result;
      } else if (elapsed >= kNotReadyWindowMs) {
        return result;
      }
      SleepMs(kRetryMs);
      continue;
    }
    // After a completed tape movement READ POSITION is sent, and its result and transfer count
    // replace those of the movement. It is not in the list itself, so the nesting stops there.
    if (result == 0 && State->TapePositionFlag) {
      const UCHAR op = Cdb[0];
      const bool immediate = Cdb[1] & 1;
      bool readPosition = op == scsiop::kSpace ||
                          ((op == scsiop::kRewind || op == scsiop::kWriteFilemarks || op == scsiop::kLocate) && !immediate) ||
                          (op == scsiop::kStartStopUnit && !immediate && (Cdb[4] & 1)) ||
                          (op == scsiop::kErase && !(Cdb[1] & 2));
      if (readPosition) {
        UCHAR rp[10] = {scsiop::kReadPosition};
        UCHAR data[20];
        return CdbExecuteCdb(State, rp, 10, data, sizeof(data), CDB_DATA_IN);
      }
    }
    return result;
  }
}

QRESULT CdbWaitReady(CdbCommandState* State, ULONG FirstDelayMs, ULONG SettleDelayMs, ULONG LimitMs) {
  // The deadline is set before the first delay, so that delay uses up part of the limit; 0 means
  // no deadline.
  const ULONGLONG deadline = LimitMs ? NowMs() + LimitMs : 0;
  SleepMs(FirstDelayMs);
  for (;;) {
    QRESULT result = CdbTestUnitReady(State);
    if (result == 0 && State->RecorderClass == 3) {
      // The settle delay is spent once per state, before the first READ DISC INFORMATION; later
      // waits skip it.
      if (!State->SettleDone) {
        State->SettleDone = TRUE;
        SleepMs(SettleDelayMs);
      }
      CdbDiscInfo info;
      result = CdbReadDiscInfo(State, &info);
    } else if (result == 0 && State->DeviceClass == 1 && State->TapeGeometryMode) {
      UCHAR rp[10] = {scsiop::kReadPosition};
      UCHAR data[20];
      result = CdbExecuteCdb(State, rp, 10, data, sizeof(data), CDB_DATA_IN);
    }
    UCHAR error = QCode(result);
    // Just the local code changes: if the deadline passes, the caller still gets the original seek
    // error.
    if (error == Q_SEEK_ERROR && (State->Quirks & CDB_QUIRK_SEEK_ERROR_IS_NOT_READY)) error = Q_NOT_READY;
    // An invalid command answer is polled again like NOT READY; success and other errors end the
    // wait.
    if (error != Q_NOT_READY && error != Q_INVALID_COMMAND) return result;
    if (CdbReadFlag(&State->AbortType) != 0) return QResult(Q_ABORTED, 1, CDB_DETAIL_SRB);
    if (deadline && NowMs() >= deadline) return result;
    SleepMs(100);
  }
}
