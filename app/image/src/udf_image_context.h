// The state of one MakeUdfIdf call, shared by the writer's allocation, entry and table code.
#pragma once
#include <udf/ecma167.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <windows.h>

#include "image/block_cache.h"
#include "image/udf_image_writer.h"
#include "udf_layout_descriptors.h"

namespace image {

// A failure inside the writer, carried to MakeUdfIdf.
struct WriterFailure {
  int Code;
};

// Where the writer placed a node (absolute blocks).
struct NodePlace {
  uint32_t EntryBlock = 0;
  uint32_t DataBlock = 0;  // the entry's block when the identifiers are embedded
  uint32_t IdentifierBytes = 0;
  uint32_t DataBlocks = 0;  // 0 when embedded
};

struct ImageWriter {
  DirectoryTree* Tree = nullptr;
  DiscDevice* Device = nullptr;
  int Kind = 0;
  uint16_t Revision = 0;
  uint32_t RegionStart = 0, RegionEnd = 0, Limit = 0, Alternative = 0;
  uint32_t Capacity = 0;  // blocks of the disc
  uint32_t PartitionStart = 0;
  // Output: the temporary files, or the disc through a cache.
  bool FileOutput = false;
  HANDLE RegionFile = INVALID_HANDLE_VALUE, BeyondFile = INVALID_HANDLE_VALUE;
  std::unique_ptr<BlockCache> Cache;
  // Allocation.
  uint32_t NextBlock = 0;
  std::vector<NodePlace> Places;  // by node index
  std::vector<std::pair<uint32_t, uint32_t>> Taken;  // runs the volume's own blocks take
  uint64_t NextUniqueId = 0;
  // The allocation table of the virtual kind: partition blocks by virtual block.
  std::vector<uint32_t> Vat;
  size_t VatUsed = 0;
  uint32_t VatLowest = UINT32_MAX, VatHighest = 0;
  size_t VatLastLookup = 0;
  uint32_t VatBlock = 0;  // the table's data, its entry on the block after
  // A plain volume's second anchor, after everything the volume names: readers find the
  // volume's end by it, as UDF wants an anchor there besides the one at 256.
  uint32_t ClosingAnchor = 0;
  LayoutVolume Volume;
};

// The first block of a run of Count blocks at or after Block that the writer may take.
uint32_t AllocateBlocks(ImageWriter& W, uint32_t Block, uint32_t Count);
void WriteImageBlocks(ImageWriter& W, const void* Data, uint32_t Count, uint32_t Block);

// The tree's places, breadth first from the root; then its entries and identifiers.
void AllocateTree(ImageWriter& W);
void WriteTree(ImageWriter& W);

// The virtual kind's table: an entry per block entered (index = virtual block).
uint32_t AddVatEntry(ImageWriter& W, uint32_t Block);
// The block's virtual block (its partition block for plain kinds); -1 when not entered.
int64_t VatIndexOf(ImageWriter& W, uint32_t Block);
// Places the table after the tree (its data, then its entry, last of all).
void AllocateVat(ImageWriter& W);
void WriteVat(ImageWriter& W);

}  // namespace image
