// QREAD, QWRITE and QVERIFY on random-writable optical drives and removable disks: the medium
// is written in place, so there is no write run; a few failures are worth a second try.
#include "transfer/transfer.h"

namespace {

BOOLEAN OpticalRetry(CdbClient* Client, UCHAR Command, QRESULT Failure, CdbPass* P, QRESULT*) {
  CdbCommandState& s = Client->Context.Command;
  const CdbMediaState& m = Client->Context.Media;
  const UCHAR asc = CdbLastAsc(&s);
  const UCHAR code = QCode(Failure);
  if (Command == QWRITE) {
    if (asc == 0x44 && P->Tries < 2) return TRUE;
    if (code == Q_DIAG_ERROR && asc == 0x08 && P->Tries < 2) return TRUE;
    if (code == Q_INVALID_COMMAND && asc == 0x21 && P->Tries < 1) return TRUE;
    if (asc == 0x90 && P->Tries < 2) {
      if (P->Tries == 1) CdbResetDrive(&s);
      return TRUE;
    }
    return FALSE;
  }
  switch (asc) {
    case 0x11: case 0x10: case 0x02: case 0x15: case 0x08: case 0x90: case 0x09:
      if (P->Tries >= 2) return FALSE;
      if (P->Tries == 1) CdbResetDrive(&s);
      return TRUE;
    case 0x21:
      // A read that runs past the end of the disc gets what the disc holds.
      if (P->Tries >= 2 || (ULONGLONG)P->Start + P->Count <= m.Capacity) return FALSE;
      P->Count = m.Capacity > P->Start + P->Done ? m.Capacity - P->Start : P->Done;
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

QRESULT CdbOpticalTransfer(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length) {
  CdbPass p;
  QRESULT r = CdbBeginPass(Client, Req, Data, Length, FALSE, &p);
  if (r != Q_SUCCESS) return r;
  r = CdbTransferLoop(Client, Req->Command, Data, &p, OpticalRetry);
  CdbEndPass(Client, Req, p);
  return r;
}
