// How much a disc can take of a drop: for a blank disc, from its kind and capacity; for a
// written one, from what its volume has free.
#pragma once
#include <cstdint>
#include <string>

namespace disc {

struct DiscSpace {
  uint32_t SpaceKB = 0;    // what the copy may fill
  uint32_t FreeKB = 0;     // what the volume reports free
  uint32_t ReserveKB = 0;  // what the file system will take on a blank disc
  bool Dvd = false;
  bool DualLayer = false;
};

// A blank disc of the media record's kind bits and CapacityBlocks of 2048 bytes.
DiscSpace BlankDiscSpace(uint32_t KindBits, uint32_t CapacityBlocks);
// The blocks of a blank disc that files can use (0 when the file system's own share is larger).
uint32_t UsableBlocks(uint32_t KindBits, uint32_t CapacityBlocks);

// A written disc: both figures are what the volume of Root has free for the caller, so that data
// found to fit can be written. Answers false, leaving Space as it was, when the query fails.
bool WrittenDiscSpace(const std::string& Root, DiscSpace* Space);

}  // namespace disc
