// The file and volume slots the formatter installs on a mounted drive, and the map of open
// files they keep (the layer's).
#pragma once
#include <udf/open_file_map.h>

#include "volume/udf_volume.h"

namespace udfm {

using udf::CreateOpenFileMap;
using udf::DestroyOpenFileMap;
using udf::FindOpenFile;
using udf::InsertOpenFile;
using udf::OpenFile;
using udf::OpenFileMap;
using udf::RemoveOpenFile;

// Fills the 23 file and volume slots of a drive table with the formatter's entries.
void InstallFileSlots(DriveOperationTable* Table);

}  // namespace udfm
