// Whether a disc the drive reports blank holds a volume all the same: a rewritable disc that a
// drive formatted for writing in place holds no session, and may be reported blank with a
// volume on it. Showing it as an empty volume would write the empty image over that one.
#pragma once
#include <opiom/optical_io.h>

namespace bmfs {

// True when the disc's block 256 reads as a volume anchor.
bool DiscHoldsVolume(OpticalIoTable* Table, OpioDrive* Context, ULONG BlockSize);

}  // namespace bmfs
