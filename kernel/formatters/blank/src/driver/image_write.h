// The write of a blank volume's image to the disc through the block layer, just before the
// first file is created on it.
#pragma once
#include <boiom/block_io.h>

#include "image/blank_image.h"

namespace bmfs {

// Queues every block of Image from Start to its end on Handle and waits for every write it
// queued; true only when each of them reached the disc. The handle stays open: nothing may
// close it before this returns, and no write is left running when it does.
bool WriteBlankImage(BlockIoTable* Table, BoioCache* Handle, const BlankImage* Image, ULONG Start);

}  // namespace bmfs
