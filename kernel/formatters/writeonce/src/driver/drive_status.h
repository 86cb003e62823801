// What the write-once formatter adds to the drive's second status word while it holds a
// volume. A pure function of the volume's state: a status query never changes the volume.
#pragma once
#include <nt/types.h>

namespace udfa {

struct VolumeStatusFacts {
  bool Appendable = false;  // the layout's flag
  bool ForeignImplementation = false;  // written by an implementation this one does not extend
  bool MarkedReadOnly = false;  // found damaged at the mount, or a write-back failed since
  bool PacketHoldsData = false;  // the writer's current packet has unwritten blocks
  bool NodesChanged = false;
  bool FsdPending = false;
  bool Clean = true;  // the allocation table on the medium describes the volume
};

// Only an appendable volume of an implementation this one extends, not marked read-only, takes
// writes.
bool VolumeTakesWrites(const VolumeStatusFacts& Facts);
// Status2 as the layers below answered it, with the formatter's additions.
ULONG MountedStatus2(ULONG LowerStatus2, const VolumeStatusFacts& Facts);

}  // namespace udfa
