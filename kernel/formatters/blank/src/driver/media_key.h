// Which blank media the product's configuration lets this formatter show as a volume, and the
// key of the layouts each is built from.
#pragma once
#include <nt/types.h>

namespace bmfs {

// True and the medium's key for a blank medium of a kind the configuration allows.
bool SelectBlankLayoutKey(ULONG Status1Low, ULONG Status1High, ULONG* Key);
// 0x200, or with the configuration's 1.50 switch 0x102 on Mount Rainier keys and 0x150 else.
ULONG BlankRevision(ULONG Key);

}  // namespace bmfs
