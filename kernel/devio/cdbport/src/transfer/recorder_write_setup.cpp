// The first write of a run: the recorder is told how the disc is written, by the commands of
// its command set, and the start is checked against where the disc can be written.
#include "media/media_open.h"
#include "transfer/transfer.h"

namespace {

constexpr ULONG kModeData = 44;  // the largest page the set-up reads
constexpr ULONG kDiscBlank = 0, kDiscAppendable = 1;
constexpr ULONG kLinkBlocks = 7;
constexpr UCHAR kCommandSetMmc = 3;

// Reads a six-byte mode page, lets Change edit the mode data and selects it again.
template <typename F>
QRESULT EditPage(CdbCommandState* S, UCHAR Page, F Change) {
  UCHAR data[kModeData];
  ULONG got = 0;
  QRESULT r = CdbModeSense6(S, Page, data, sizeof(data), &got);
  if (r != Q_SUCCESS) return r;
  if (!Change(data)) return Q_SUCCESS;
  return CdbModeSelect6(S, data, got < sizeof(data) ? got : sizeof(data), TRUE);
}

QRESULT SetUpClass1(CdbCommandState* S, const CdbMediaState& M) {
  if (M.LastSessionStart == M.NextWritable) {
    QRESULT r = CdbVendorE3Address(S, FALSE, 0, 0);
    if (r != Q_SUCCESS) return r;
  }
  return EditPage(S, 0x21, [](UCHAR* d) {
    d[15] = 1;
    d[16] = 1;
    return true;
  });
}

QRESULT SetUpClass2(CdbCommandState* S) {
  QRESULT r = EditPage(S, 0x22, [](UCHAR* d) {
    d[15] = 0;
    d[31] = 0;
    d[30] = d[17];
    d[14] = 0xC0;
    return true;
  });
  if (r != Q_SUCCESS) return r;
  return EditPage(S, 0x23, [](UCHAR* d) {
    if (d[19] != 1) return false;
    for (int i = 31; i <= 35; ++i) d[i] = 0;
    d[16] = 0x10;
    d[17] = 2;
    return true;
  });
}

// A track reserved by QPARTITION is laid out first: settled, given its extent up to the disc's
// end and its place in the session.
QRESULT SetUpClass4(CdbCommandState* S, CdbMediaState& M) {
  if (M.TrackReserved) {
    constexpr ULONG kRunOut = 7;
    QRESULT r;
    if ((r = CdbVendorEC(S, FALSE)) != Q_SUCCESS) return r;
    if ((r = CdbVendorB3(S, 0, M.Capacity + kRunOut)) != Q_SUCCESS) return r;
    if ((r = CdbVendorC2Flag(S, FALSE, CdbClass4Session(M))) != Q_SUCCESS) return r;
    M.TrackReserved = FALSE;
  }
  return EditPage(S, 0x22, [](UCHAR* d) {
    d[16] = 0;
    d[4] = 1;
    return true;
  });
}

}  // namespace

// A write below the next writable address of a disc that holds data is refused: erasing the
// disc to make room is for an explicit blank or format, never a side effect of a misaddressed
// write. The run-out of the last packet (7 blocks before the address) may be written over.
QRESULT CdbOpenWriteRun(CdbClient* Client, ULONG Start) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  const ULONG lowest = m.NextWritable > kLinkBlocks ? m.NextWritable - kLinkBlocks : 0;
  if (m.DiscState != kDiscBlank && Start < lowest) return CDB_RESULT_MISADDRESSED_WRITE;
  // An appendable disc is written at its next writable address (or over the run-out before
  // it), and nowhere else; checked before the drive is told anything.
  if (m.DiscState == kDiscAppendable && Start != m.NextWritable && Start != lowest) return CDB_RESULT_MISADDRESSED_WRITE;

  QRESULT r = Q_SUCCESS;
  switch (s.RecorderClass) {
    case kCommandSetMmc: r = CdbWriteParameters(Client, FALSE, (UCHAR)m.DiscState); break;
    case 1: r = SetUpClass1(&s, m); break;
    case 2: r = SetUpClass2(&s); break;
    default: r = SetUpClass4(&s, m); break;
  }
  if (r != Q_SUCCESS) return r;
  m.WriteRunOpen = TRUE;
  return Q_SUCCESS;
}
