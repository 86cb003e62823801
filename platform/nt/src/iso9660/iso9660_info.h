// What the stand-in CD file system tells of its volumes and of their root directory.
#pragma once
#include <nt/io.h>

#include "iso9660/iso9660_descriptor.h"

namespace nt {

// Fills the volume record Irp asks for (label and serial, attributes, sizes) and completes it.
NTSTATUS CompleteIsoVolumeQuery(const IsoVolume& Volume, PIRP Irp);

// Fills the root directory's record Irp asks for (basic or standard) and completes it.
NTSTATUS CompleteIsoRootQuery(const IsoVolume& Volume, PIRP Irp);

}  // namespace nt
