// Placeholders for the volume's session and write-back methods until their own files
// arrive: each answers failure, so a write-back writes nothing.
#include "volume/udfa_volume.h"

namespace udfa {

// session/
bool UdfaVolume::CreateFirstSession(const WCHAR*) { return false; }
bool UdfaVolume::WriteBack(bool, bool) { return Clean; }
bool UdfaVolume::CloseSession(bool) { return false; }
bool UdfaVolume::OpenNextSession() { return false; }
bool UdfaVolume::WriteFileSetDescriptor(bool) { return false; }

// writeback/
bool UdfaVolume::WriteChangedNodes() { return !Nodes || !Nodes->HasQueuedNodes(); }

}  // namespace udfa
