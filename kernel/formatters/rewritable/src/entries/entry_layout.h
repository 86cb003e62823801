// What the entry writers share: the entry kind of the volume's revision, the volume's seal of
// entry blocks, and the entry block being filled with allocation descriptors (continued in
// allocation extent descriptors when the block runs full).
#pragma once
#include <udf/builders/entry_builders.h>

#include "volume/udf_volume.h"

namespace udfm {

// The records' sizes and the values of every entry header are the UDF layer's
// (udf/builders/entry_builders.h); the extended attributes a file entry carries below 2.00:
using udf::EntryAttributes;
constexpr ULONG kMaxDirectoryExtentBytes = 65536;

// Header and extended attribute bytes of the entry kind the volume's revision writes.
ULONG EntryHeaderBytes(UdfVolume& Volume);
// Bytes of a file identifier with a name of that many characters; 0 when L_FI would not fit.
ULONG IdentifierBytesForName(ULONG Characters, bool Wide);
// Finishes the tags of an entry block (First: the entry itself, else a continuation block).
void SealEntryBlock(UdfVolume& Volume, UCHAR* Block, ULONG Location, bool First);
// Writes Count bytes over the start of an extent of its partition (whole blocks).
bool WriteExtentBytes(UdfVolume& Volume, const Extent& At, const void* Bytes, ULONG Count, ULONG Owner);
// One block of Partition from its allocator; false when none is left.
bool AllocateBlocks(UdfVolume& Volume, SHORT Partition, ULONG Bytes, bool Partial, Extent* Out);

// The entry block being filled: its header first, then long_ads; a block that runs full is
// continued in a new allocation extent descriptor block.
class EntryBlocks {
 public:
  EntryBlocks(UdfVolume& Volume, const Extent& Icb, UCHAR* Buffer, ULONG Owner);
  ~EntryBlocks();
  bool Append(const Extent& E);
  // Writes the block being filled (the entry when no continuation was needed).
  bool Finish();
  ULONG* LengthOfDescriptors;  // L_AD of the entry or the current continuation block
  ExtentList NewBlocks;        // continuation blocks started, in order

 private:
  bool StartContinuation();

  UdfVolume& Volume_;
  Extent Current_;
  UCHAR* Block_;
  UCHAR* Continuation_ = nullptr;
  ULONG Position_;
  bool First_ = true;
  ULONG Owner_;
};

}  // namespace udfm
