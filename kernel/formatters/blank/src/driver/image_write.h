// The write of a blank volume's image to the disc through the block layer, just before the
// first file is created on it.
#pragma once
#include <boiom/block_io.h>

#include "image/blank_image.h"

namespace bmfs {

constexpr ULONG kNoBlockLast = 0xFFFFFFFF;

// Queues every block of Image from Start to its end on Handle and waits for every write it
// queued; true only when each of them reached the disc. Block Last (an anchor, which makes
// the disc a volume) goes out as zeros with the rest and only then, once everything else
// reached the disc, as itself: a write that fails leaves no volume to be found. The handle
// stays open: nothing may close it before this returns, and no write is left running when
// it does.
bool WriteBlankImage(BlockIoTable* Table, BoioCache* Handle, const BlankImage* Image, ULONG Start,
                     ULONG Last = kNoBlockLast);

}  // namespace bmfs
