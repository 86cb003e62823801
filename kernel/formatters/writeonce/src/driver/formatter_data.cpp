// The formatter's driver-wide state: the slot number the core gave its record.
#include "volume/udfa_volume.h"

namespace udfa {

ULONG g_UdfaSlot = 0;

}  // namespace udfa
