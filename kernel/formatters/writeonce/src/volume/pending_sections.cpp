// Placeholders for the volume's mount, session and write-back methods until their own files
// arrive: each answers failure, so a mount declines and a write-back writes nothing.
#include "volume/udfa_volume.h"

namespace udfa {

// mount/
bool UdfaVolume::Mount(bool* Mounted, bool) {
  if (Mounted) *Mounted = false;
  return false;
}
bool UdfaVolume::LoadNode(ULONG, const Extent&) { return false; }

// session/
bool UdfaVolume::CreateFirstSession(const WCHAR*) { return false; }
bool UdfaVolume::WriteBack(bool, bool) { return Clean; }
bool UdfaVolume::CloseSession(bool) { return false; }
bool UdfaVolume::OpenNextSession() { return false; }
bool UdfaVolume::WriteFileSetDescriptor(bool) { return false; }

// writeback/
bool UdfaVolume::WriteChangedNodes() { return !Nodes || !Nodes->HasQueuedNodes(); }

}  // namespace udfa
