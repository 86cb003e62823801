// Transfers of whole runs of blocks beside the block cache: an unaligned packet writer, a read
// that waits out a drive becoming ready, and a dump and restore of a disc's first blocks.
#pragma once
#include <cstdint>
#include <string>

#include "image/disc_device.h"

namespace image {

// Writes Count blocks from FirstBlock through read-modify-write of whole packets.
uint32_t WriteUnaligned(DiscDevice& Device, uint32_t FirstBlock, uint32_t Count, const void* Data);

// The drive's read with up to five more tries while it answers "becoming ready"; Wait is
// called with 500 ms before each (the system's sleep unless a test gives its own).
using RetryWait = void (*)(uint32_t Milliseconds);
void SleepMilliseconds(uint32_t Milliseconds);
uint32_t ReadData(DriveCommands& Commands, int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer,
                  RetryWait Wait = SleepMilliseconds);

// Copies the disc's first 64000 blocks, a packet at a time, into a new file of the machine's
// temp folder, stopping at the first failing read or write; *Name receives the file's name.
// Answers 0 (also when the disc ended early) or the failing status.
uint32_t DumpDiscImage(DiscDevice& Device, std::string* Name);
// Writes a dump back at block 0 onward; answers the first failing status, 0 when the file ended.
uint32_t RestoreDiscImage(const char* FileName, DiscDevice& Device);

}  // namespace image
