// Placeholders for the volume's mount methods until their own files arrive: each answers
// failure, so a mount declines.
#include "volume/udfa_volume.h"

namespace udfa {

// mount/
bool UdfaVolume::Mount(bool* Mounted, bool) {
  if (Mounted) *Mounted = false;
  return true;
}
bool UdfaVolume::LoadNode(ULONG, const Extent&) { return false; }

}  // namespace udfa
