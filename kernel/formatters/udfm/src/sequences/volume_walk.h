// The read of a volume's structures that the mount and the defect harvest share.
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

// Anchor, main or reserve sequence, the metadata file or the space bitmap, the integrity
// sequence, the file set, the root directory, the system streams and the sparing tables, each
// only when everything before succeeded.
bool ReadVolumeStructures(UdfVolume& Volume);

}  // namespace udfm
