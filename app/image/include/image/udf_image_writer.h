// The UDF image writer: a whole new UDF volume for the tree a volume handle read, either into
// the handle's two temporary files (an image of two block ranges) or onto the disc. File data
// is not copied: the new entries name the blocks where the tree found it.
#pragma once
#include <cstdint>

#include "image/udf_image_layout.h"
#include "image/udf_volume_handle.h"

namespace image {

// What MakeUdfIdf answers besides 0; a handle not in the read state answers kUdfWrongState.
enum MakeUdfIdfCode : int {
  kIdfNoMemory = 1,
  // The tree cannot be placed or written: no room in the region and beyond the limit, a name
  // or a file's extents that no entry can hold, data a new entry cannot name (outside the new
  // partition, or under a block the volume's own structures take), or a disc write failed.
  kIdfTreeFailed = 5,
  kIdfFileWriteFailed = 6,
  kIdfFileSeekFailed = 7,
  kIdfVatFull = 1005,
};

// The first extent of the read volume's unallocated space descriptor that holds Bytes: 0 with
// *Extent (null when there is none and MustFind is false), or kIdfTreeFailed when MustFind.
int FindUnallocatedExtent(const UdfVolumeHandle* Handle, uint64_t Bytes, bool MustFind, const udf::ExtentAd** Extent);

// Whether a handle opened with Flags sends the writer's volume to its temporary files.
bool UsesFileOutput(uint32_t Flags);

// Writes a volume of Kind (kImagePlain, kImagePlainToo or kImageVirtual) for the handle's tree.
// Its structures go into the region [RegionStart, RegionStart + RegionBytes / 2048), which
// must hold the volume descriptors and the file set descriptor; entries that do not fit there
// go from max(LimitBlock, AlternativeStart) on. In file output the region is the first
// temporary file from its block 0, the blocks from LimitBlock on the second. A plain volume
// ends with a second anchor after everything it names. 0 or a code; on the disc the tree goes
// out before the descriptors, so a failure leaves no descriptor naming a tree half written.
int MakeUdfIdf(UdfVolumeHandle* Handle, uint32_t RegionBytes, uint32_t RegionStart, uint32_t LimitBlock,
               uint32_t AlternativeStart, int Kind);

}  // namespace image
