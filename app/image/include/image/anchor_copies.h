// The copies of a UDF anchor a closed session keeps consistent: the one at the session's start
// + 256 against the one at + 512, and the one near the session's end against the one at 256.
#pragma once
#include "image/block_cache.h"
#include "image/close_session.h"

namespace image {

// The anchor at session start + 512 copied to block 256 of the session's image file, unless
// (in image mode) block 256 already holds the same anchor. True also when 512 holds none;
// false with the status (read: step 7) when a read or the file write fails.
bool CopyAvdp(DriveCommands& Commands, CloseSessionContext& Context);
// The anchor near the end of the session's first track made equal to the one at start + 256
// (tag for the volume's revision), through Cache, which is then flushed. False on media that
// keep no such anchor, when either anchor cannot be read or fails its checks, or a write fails.
bool SyncAnchorAtEnd(BlockCache& Cache, CloseSessionContext& Context);

}  // namespace image
