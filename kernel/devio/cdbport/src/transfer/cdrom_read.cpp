// QREAD on CD-ROM drives: reads clipped to the disc, with the failures of a partly written
// disc told apart: a block past the written part, or one the drive cannot read in this mode.
#include "transfer/transfer.h"

namespace {

constexpr UCHAR kDetailCdrom = 0x2A;

BOOLEAN NoRetry(CdbClient*, UCHAR, QRESULT, CdbPass*, QRESULT*) { return FALSE; }

QRESULT MapResult(const CdbClient* Client, QRESULT R, ULONG FailedAt) {
  const CdbCommandState& s = Client->Context.Command;
  if (QCode(R) != Q_INVALID_COMMAND) return R;
  switch (CdbLastAsc(&s)) {
    case 0x21: return QResult(Q_DELETED_BLOCK, 1, kDetailCdrom);
    case 0x64:
      return FailedAt >= Client->Context.Media.NextWritable ? QResult(Q_BLANK_BLOCK, 1, kDetailCdrom)
                                                            : QResult(Q_DELETED_BLOCK, 2, kDetailCdrom);
    default: return R;
  }
}

}  // namespace

QRESULT CdbCdromRead(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbMediaState& m = Client->Context.Media;
  CdbPass p;
  QRESULT r = CdbBeginPass(Client, Req, Data, Length, TRUE, &p);
  if (r != Q_SUCCESS) return r;
  if ((ULONGLONG)p.Start + p.Count > m.Capacity) p.Count = m.Capacity > p.Start ? m.Capacity - p.Start : 0;
  r = CdbTransferLoop(Client, QREAD, Data, &p, NoRetry);
  r = MapResult(Client, r, p.Start + p.Done);
  CdbEndPass(Client, Req, p);
  return r;
}
