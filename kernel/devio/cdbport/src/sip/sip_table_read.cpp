// The SIP table read from the drive at open.
#include "sip/sip_table.h"

#include "filter/srb_platform.h"

namespace {

constexpr ULONG kBlockSize = 2048;

// Reads one block whole; a short answer counts as unreadable.
BOOLEAN ReadBlock(PVOID Context, ULONG Address, UCHAR* Block) {
  auto* s = static_cast<CdbCommandState*>(Context);
  const ULONG blockSize = s->BlockSize;
  s->BlockSize = kBlockSize;
  const USHORT r = CdbRead10(s, Block, Address, 1, FALSE);
  s->BlockSize = blockSize;
  return r == 0 && s->Transferred >= kBlockSize;
}

}  // namespace

QRESULT CdbReadSipTable(CdbCommandState* State, CdbMediaState* Media, ULONG DiscEnd) {
  return CdbParseSipTable(ReadBlock, State, Media, DiscEnd);
}
