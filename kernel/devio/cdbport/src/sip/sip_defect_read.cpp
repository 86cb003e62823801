// The read of SIP-managed media that goes around the replaced blocks of the defect list: a
// replaced block is read from where the medium moved it, the rest in ranges between them.
#include "sip/sip_list.h"
#include "filter/srb_platform.h"
#include "transfer/transfer.h"

// Reads Count blocks from Address into Data around the replaced blocks. *Done gets the blocks
// read before a failure.
QRESULT CdbSipDefectRead(CdbClient* Client, UCHAR Command, ULONG Address, PUCHAR Data, ULONG Count, BOOLEAN Fua,
                         ULONG* Done) {
  const CdbMediaState& m = Client->Context.Media;
  const ULONG blockSize = Client->Context.Command.BlockSize;
  *Done = 0;
  while (*Done < Count) {
    const ULONG at = Address + *Done;
    const ULONG left = Count - *Done;
    const ULONG replaced = CdbSipFirstReplaced(m, at, left);
    ULONG moved = 0;
    QRESULT r;
    if (replaced == at) {
      r = CdbChunkTransfer(Client, Command, CdbSipLocate(m, at), Data + (SIZE_T)*Done * blockSize, 1, Fua, &moved);
    } else {
      r = CdbChunkTransfer(Client, Command, at, Data + (SIZE_T)*Done * blockSize, replaced - at, Fua, &moved);
    }
    *Done += moved;
    if (r != Q_SUCCESS) return r;
  }
  return Q_SUCCESS;
}
