// A bridge session's image copied onto a rewritable disc: the session's first blocks from its
// image file, the runs the second temporary file holds, and for a UDF 1.02 volume the
// descriptor set of the newer revision kept in step.
#pragma once
#include "image/close_session.h"
#include "image/disc_device.h"

namespace image {

// The image from its start block on, at the same blocks, then each run of the second file at
// its block, the drive flushed after each. An image of less than a block writes nothing (a UDF
// 1.02 volume's sets are synced all the same); one of 2048 to 32767 bytes, or one ending before
// its start block, is refused (0x80000008). True when everything was written and flushed;
// false with the error and step in the context.
bool WriteRWIsoData(DiscDevice& Device, CloseSessionContext& Context);

}  // namespace image
