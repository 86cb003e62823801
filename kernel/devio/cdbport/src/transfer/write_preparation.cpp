// Before the first write of a run a rewritable medium may need its formatting restarted or
// finished, and a verify is skipped where the drive checks the medium itself.
#include "requests/dispatcher.h"

namespace {

// Format types of the FORMAT UNIT builder.
constexpr UCHAR kFormatDvdPlusRw = 2;
constexpr UCHAR kFormatMrw = 3;
constexpr UCHAR kFormatDvdRwQuick = 4;

QRESULT FormatAndWait(CdbCommandState& S, UCHAR Type, ULONG Blocks, ULONG Parameter) {
  QRESULT r = CdbFormatUnit(&S, Type, TRUE, Blocks, Parameter);
  if (r != Q_SUCCESS) return r;
  return CdbWaitReady(&S, 1000, 4000);
}

}  // namespace

// A Mount Rainier disc whose background format was stopped gets it restarted; the first write
// of a BD disc at its start is preceded by the drive's power calibration.
QRESULT CdbPrepareRecorderWrite(CdbClient* Client, IOREQ* Req) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const ULONG mrw = CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RANDOM_WRITABLE;
  if ((m.Flags & mrw) == mrw && !m.WriteRunOpen) {
    CdbDiscInfo disc;
    QRESULT r = CdbReadDiscInfo(&s, &disc);
    if (r != Q_SUCCESS) return r;
    if (disc.LastSessionState == 1) {
      r = FormatAndWait(s, kFormatMrw, m.Capacity, s.BlockSize);
      if (r != Q_SUCCESS) return r;
    }
  }
  if ((m.Flags & CDB_MEDIA_BD) && Req->Block == 0) {
    QRESULT r = CdbSendOpcInformation(&s);
    if (r != Q_SUCCESS && QCode(r) != Q_INVALID_COMMAND) return r;
  }
  return Q_SUCCESS;
}

// The rewritable DVD family: a background format that was stopped is restarted, and a DVD-RW
// left in the intermediate state by a quick format is finished, before the first write.
QRESULT CdbPrepareOpticalWrite(CdbClient* Client) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  if (m.WriteOpen || !(m.Flags & CDB_MEDIA_REWRITABLE_DVD)) return Q_SUCCESS;
  CdbDiscInfo disc;
  if (m.Flags & (CDB_MEDIA_INCREMENTAL | CDB_MEDIA_RESTRICTED_OVERWRITE)) {
    QRESULT r = CdbReadDiscInfo(&s, &disc);
    if (r != Q_SUCCESS) return r;
    m.DiscStateByte = disc.BackgroundFormat;
  }
  const BOOLEAN randomWritable = (m.Flags & CDB_MEDIA_RANDOM_WRITABLE) != 0;
  BOOLEAN wholeDisc = randomWritable;
  if (!randomWritable) {
    ULONG blocks = 0;
    UCHAR book = 0;
    QRESULT r = CdbReadDvdStructure(&s, &blocks, &book);
    if (r != Q_SUCCESS) return r;
    wholeDisc = blocks == m.Capacity;
  }
  // A stopped background format over the whole disc is resumed with the format it was started
  // with. A DVD-RW that a quick format left in the intermediate state reports the same disc
  // state but has no background format to resume: it takes writes as it is, and the DVD+RW
  // format would only be refused.
  if (m.DiscStateByte == 1 && wholeDisc && (randomWritable || CdbDvdPlusRwCurrent(&s))) {
    QRESULT r = FormatAndWait(s, randomWritable ? kFormatMrw : kFormatDvdPlusRw, m.Capacity, s.BlockSize);
    if (r != Q_SUCCESS) return r;
  }
  QRESULT r = CdbReadDiscInfo(&s, &disc);
  if (r != Q_SUCCESS) return r;
  if (m.DvdRwMarked && m.DriveStateByte != 2 && m.DiscStateByte == 1 && disc.DiscStatus == 3) {
    r = FormatAndWait(s, kFormatDvdRwQuick, m.Capacity, 0);
    if (r != Q_SUCCESS && QCode(r) != Q_INVALID_COMMAND && QCode(r) != Q_INVALID_MEDIA) return r;
    m.DriveStateByte = 2;
  }
  m.WriteOpen = TRUE;
  return Q_SUCCESS;
}

// Drives with defect management check what they write; a verify only helps where the drive
// reports defects to the host and the medium is fully formatted.
BOOLEAN CdbOpticalVerifyNeeded(const CdbClient* Client) {
  const CdbMediaState& m = Client->Context.Media;
  if (!(m.Flags & CDB_MEDIA_DEFECT_REPORTING)) return FALSE;
  if (m.Flags & CDB_MEDIA_RANDOM_WRITABLE) return FALSE;
  if ((m.Flags & (CDB_MEDIA_RESTRICTED_OVERWRITE | CDB_MEDIA_DVD)) && m.DiscStateByte != 3) return FALSE;
  return TRUE;
}
