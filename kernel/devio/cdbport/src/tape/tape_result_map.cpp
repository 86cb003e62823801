// What a tape's result means to the client: the drive's TapeAlert flags can turn it into
// "unusable cartridge" or "tape off its spool", and the two most severe flags go into the
// extended detail so the client can tell the operator what is wrong.
#include "tape/tape_engine.h"

namespace {

constexpr UCHAR kAlertFlags = 64;
constexpr ULONG kAlertValueAt = 8, kAlertParameterSize = 5;
constexpr UCHAR kAlertMediaUnusable = 11, kAlertDespooledFirst = 13, kAlertDespooledLast = 14;
constexpr ULONG kAlertDetailBase = 0x10000;
// Vendor page 0x34 byte 13 gives a pseudo flag for the state it reports.
constexpr ULONG kVendorStateAt = 13;
constexpr UCHAR kVendorStateFlags[] = {0x88, 0x80, 0x87, 0x84};  // state 0 or above 3, 1, 2, 3

// The two most severe flags seen; on equal severity the lower flag stays first.
struct Worst {
  UCHAR First = 0, Second = 0;
  UCHAR FirstSeverity = 0, SecondSeverity = 0;
  VOID Note(UCHAR Flag, UCHAR Severity) {
    if (First == 0 || Severity > FirstSeverity) {
      Second = First;
      SecondSeverity = FirstSeverity;
      First = Flag;
      FirstSeverity = Severity;
    } else if (Second == 0 || Severity > SecondSeverity) {
      Second = Flag;
      SecondSeverity = Severity;
    }
  }
  VOID Fill(UCHAR Flag) {
    if (First == 0) First = Flag;
    else if (Second == 0) Second = Flag;
  }
};

}  // namespace

QRESULT CdbTapeMapResult(CdbClient* Client, IOREQ* Req, QRESULT Result) {
  CdbCommandState& s = Cmd(Client);
  CdbTapeState& t = Tape(Client);
  Worst worst;
  if (t.LogPages & TAPE_LOG_ALERTS) {
    UCHAR page[0x200];
    ULONG got = 0;
    QRESULT r = CdbLogSense(&s, 0x2E, page, sizeof(page), &got);
    if (!Succeeded(r)) {
      if (Result != Q_SUCCESS) return Result;
      Client->ExtendedDetail = s.ExtendedDetail;
      return r;
    }
    for (UCHAR flag = 1; flag <= kAlertFlags; ++flag) {
      const ULONG at = kAlertValueAt + kAlertParameterSize * (flag - 1u);
      if (at >= got || !(page[at] & 1)) continue;  // only what the drive sent counts
      const UCHAR severity = CdbTapeAlertSeverity(flag);
      if (severity == 0) continue;
      worst.Note(flag, severity);
      if (flag == kAlertMediaUnusable) Result = QR_TAPE_ALERT_MEDIA;
      if (flag >= kAlertDespooledFirst && flag <= kAlertDespooledLast) Result = QR_TAPE_ALERT_DESPOOLED;
    }
  }
  if (Req->Command == QOPENMEDIA && Result == Q_SUCCESS && (t.LogPages & TAPE_LOG_PAGE34)) {
    UCHAR page[0x40];
    ULONG got = 0;
    QRESULT r = CdbLogSense(&s, 0x34, page, sizeof(page), &got);
    if (!Succeeded(r)) return r;
    const UCHAR state = got > kVendorStateAt ? page[kVendorStateAt] : 0;
    worst.Fill(kVendorStateFlags[state <= 3 ? state : 0]);
  }
  if (worst.First != 0) Client->ExtendedDetail = kAlertDetailBase + ULONG(worst.First) * 256 + worst.Second;
  return Result;
}
