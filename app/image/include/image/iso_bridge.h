// The ISO 9660 and Joliet side of a bridge disc: for the tree a volume handle read, the folder
// extents of both hierarchies, their path tables and the volume descriptors, composed in an
// image file of the session's first blocks. Files are not copied: their records name the
// blocks where the UDF volume keeps their data.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include <windows.h>

#include "image/udf_volume_handle.h"

namespace image {

constexpr uint32_t kBridgeAborted = 0x80000001;
constexpr uint32_t kBridgeNoRoom = 0x8000001B;
// A file's data does not lie in one run on the disc, or a folder outgrew its extent: no ISO
// 9660 record can name it.
constexpr uint32_t kBridgeUnplaceable = 0x80000022;

// A run of the second temporary file bound for the disc: from its byte FileOffset, Blocks
// blocks at the disc's FirstBlock.
struct ImageExtent {
  uint64_t FileOffset;
  uint32_t FirstBlock, Blocks;
};

struct IsoBridgeRequest {
  uint32_t SessionStart = 0;  // the disc block of the image's block 0
  // The ISO area, in blocks of the session: folders, path tables and small files' data.
  uint32_t AreaFirst = 23, AreaBlocks = 233;
  // Where the area goes when it runs out: on from the session's next writable block (a disc
  // block) + A + B + C - D, the blocks the UDF structures around it take, with the session's
  // free blocks less D + 3C + A + B + 300 as its length. It only moves forward.
  struct AreaMove {
    bool Allowed = false;
    uint32_t NextWritable = 0, FreeBlocks = 0;
    uint32_t A = 0, B = 0, C = 0, D = 0;
  } Move;
  // Image mode: when the area runs out it moves onto a run of free blocks of the volume's space
  // bitmap (1 = free, bit n the disc block Base + n; taken bits are cleared), searched from
  // *Cursor up to End in whole multiples of 64 blocks. What goes there is written to
  // SecondFile, each run one entry of *Extents (at most MaxExtents).
  struct ImageArea {
    uint8_t* Bitmap = nullptr;  // null: not image mode
    uint32_t* Cursor = nullptr;
    uint32_t End = 0, Base = 0;
    HANDLE SecondFile = INVALID_HANDLE_VALUE;
    std::vector<ImageExtent>* Extents = nullptr;
    size_t MaxExtents = 0;
  } Image;
  uint32_t VolumeBlocks = 0;  // the volume space size the descriptors give
  bool Nsr03 = false;         // the UDF volume is of revision 2.00 or later
  // Called after the hierarchies and after the descriptors; answering 1 aborts.
  std::function<int()> Progress;
};

// Writes blocks 0 to 21 (descriptors) and the ISO area of the image into File (in image mode,
// the runs the area moved to into the second file). 0, or
// kBridgeNoRoom, kBridgeUnplaceable, kBridgeAborted, kStatusNoMemory, kUdfWrongState (a handle
// not read) or a file write status. *NextFree receives the first session block after the area's
// used part.
uint32_t MakeIsoImage(UdfVolumeHandle* Handle, HANDLE File, const IsoBridgeRequest& Request, uint32_t* NextFree);

}  // namespace image
