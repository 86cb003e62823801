// The end of a recorder's write run: the drive writes out what it holds, and the next writable
// address and the position are read back, since the drive adds its own link blocks and padding.
#include "cdb/quirks.h"
#include "media/media_open.h"
#include "transfer/transfer.h"

namespace {

constexpr ULONG kDiscBlank = 0, kDiscAppendable = 1;
constexpr ULONG kLinkBlocks = 7;
constexpr UCHAR kCommandSetMmc = 3;

QRESULT SendFlush(CdbCommandState* S, const CdbMediaState& M) {
  if (S->RecorderClass == 2) return CdbVendorF2(S, 0);
  if (S->Quirks & CDB_QUIRK_FLUSH_BY_EMPTY_WRITE) return CdbWriteBlocks(S, nullptr, M.NextWritable, 0, FALSE);
  const BOOLEAN immediate = (M.Flags & CDB_MEDIA_INCREMENTAL) != 0;
  QRESULT r = CdbSynchronizeCache(S, immediate);
  if (r == Q_SUCCESS && immediate) r = CdbWaitReady(S, 0, 0);
  if ((S->Quirks & CDB_QUIRK_DISC_INFO_AFTER_FLUSH) && (r == Q_SUCCESS || QCode(r) == Q_INVALID_COMMAND)) {
    CdbDiscInfo disc;
    CdbReadDiscInfo(S, &disc);
  }
  return r;
}

// Where the drive will write next after the flush.
QRESULT ReadNextWritable(CdbCommandState* S, CdbMediaState* M) {
  switch (S->RecorderClass) {
    case 2:
      M->NextWritable += kLinkBlocks;
      return Q_SUCCESS;
    case 1:
      return CdbVendorE2(S, 1, &M->NextWritable);
    case 4:
      return CdbVendorE6(S, M->LastSessionStart, M->Capacity + kLinkBlocks, &M->NextWritable);
    default:
      break;
  }
  // A disc written in place has no such address: the drive writes where it is sent.
  if (M->Flags & CDB_MEDIA_PACKETS_IN_PLACE) return Q_SUCCESS;
  // A blank disc gets its first track written too: the drive pads and links it as it does on
  // any other, so the address is asked there as well.
  const BOOLEAN probe = M->DiscState == kDiscAppendable || (M->Flags & CDB_MEDIA_PLUS_R) ||
                        (M->DiscState == kDiscBlank && S->RecorderClass == kCommandSetMmc);
  if (!probe) return Q_SUCCESS;
  CdbDiscLayout layout;
  QRESULT r = CdbDiscLayoutMmc(S, &layout);
  if (r == Q_SUCCESS) M->NextWritable = layout.NextWritable;
  return r;
}

}  // namespace

QRESULT CdbFlushWrites(CdbClient* Client) {
  CdbCommandState& s = Client->Context.Command;
  CdbMediaState& m = Client->Context.Media;
  QRESULT r = SendFlush(&s, m);
  m.WriteRunOpen = FALSE;
  const ULONG before = m.NextWritable;
  const QRESULT layout = ReadNextWritable(&s, &m);
  // On media written in place the position stays where the last write ended.
  if (!(m.Flags & (CDB_MEDIA_REWRITABLE_DVD | CDB_MEDIA_PACKETS_IN_PLACE))) m.Position = m.NextWritable;
  if (r == Q_SUCCESS || QCode(r) == Q_DELETED_BLOCK) r = layout;
  // Variable packets on a CD end with link blocks; an address that moved by anything else
  // means the drive did not write what it was sent where it was told.
  const BOOLEAN cd = !(m.Flags & (CDB_MEDIA_DVD | CDB_MEDIA_BD | CDB_MEDIA_HDDVD));
  if (r == Q_SUCCESS && m.DiscState == kDiscAppendable && cd && !(m.Flags & CDB_MEDIA_INCREMENTAL) &&
      m.NextWritable != before && m.NextWritable != before + kLinkBlocks)
    r = QResult(Q_SEEK_ERROR, 1, 0x4B);
  return r;
}
