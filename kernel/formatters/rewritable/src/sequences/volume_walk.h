// The read of a volume's structures that the mount and the defect harvest share.
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

// Anchor, main or reserve sequence, the metadata file or the space bitmap, the integrity
// sequence, the file set, the root directory, the system streams and the sparing tables, each
// only when everything before succeeded.
bool ReadVolumeStructures(UdfVolume& Volume);

// The recovery of a volume whose integrity was left open: its recorded free space may call
// blocks free that written entries use (a commit writes entries before the bitmap), so the
// bitmap of partition 0 is made anew from the tree and the volume's own structures, and
// marked changed to be written. False when the tree could not be read whole; the volume is
// then no longer written.
bool RebuildSpaceBitmap(UdfVolume& Volume);

}  // namespace udfm
