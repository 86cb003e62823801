// The two readers both formatters walk many descriptors with: a descriptor sequence, block by
// block up to its terminating descriptor, and a directory's file identifiers through a window
// of two blocks so that an identifier crossing a block or extent boundary is seen whole. The
// formatter gives the bounded reads of its medium and the dispatch of one descriptor.
#pragma once
#include <udf/primitives.h>

namespace udf {

class DescriptorWalker {
 public:
  // Count bytes from Offset within the extent From, checked against its partition.
  virtual bool ReadExtentBytes(const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer) = 0;
  // The descriptor at Bytes (Available bytes readable), at byte Offset of Within; *Used gets
  // the bytes it took (at least 1 when it answers true).
  virtual bool Dispatch(const UCHAR* Bytes, ULONG Available, ULONG Offset, const Extent* Within, ULONG* Used) = 0;

 protected:
  ~DescriptorWalker() = default;
};

// A descriptor sequence is read no further than this (ECMA asks for 16 blocks; room for more).
constexpr ULONG kMaxSequenceBytes = 256 * 2048;
// A directory is read no further than this (about a million entries).
constexpr ULONGLONG kMaxDirectoryBytes = 64ULL << 20;

// Every descriptor of the sequence up to a terminating descriptor or the sequence's end.
bool WalkDescriptorSequence(DescriptorWalker& Walker, const Extent& Sequence, ULONG BlockBytes);
// Every file identifier of a directory's extents laid end to end (extents not recorded read as
// zeros); a sound descriptor of another kind among them fails the walk.
bool WalkDirectory(DescriptorWalker& Walker, const ExtentList& Extents, ULONG BlockBytes);
// True when Bytes start with a sound tag of another identifier than Id.
bool HoldsOtherDescriptor(const UCHAR* Bytes, ULONG Available, USHORT Id);

}  // namespace udf
