// Host adapter interface kinds: the engine has a platform layer for the SCSI port interface
// alone, so that is the one kind it can install.
#include "requests/dispatcher.h"

QRESULT CdbInstallPlatformKind(UCHAR Kind) {
  return Kind == CDB_INTERFACE_SCSI_PORT ? (QRESULT)Q_SUCCESS : (QRESULT)0x385A;
}
