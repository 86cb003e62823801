// The two readers that walk many descriptors, on the layer's walks: a descriptor sequence up to
// its terminating descriptor, and a directory's file identifiers.
#include <udf/descriptor_walk.h>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

// The walks' reads and dispatches for one node of this volume.
class VolumeWalker final : public udf::DescriptorWalker {
 public:
  VolumeWalker(UdfVolume& Volume, ULONG Node, AllocationContext* Allocation, ULONG Directory)
      : Volume_(Volume), Node_(Node), Allocation_(Allocation), Directory_(Directory) {}

  bool ReadExtentBytes(const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer) override {
    return ReadVolumeBytes(Volume_, From, Offset, Count, Buffer);
  }
  bool Dispatch(const UCHAR* Bytes, ULONG Available, ULONG Offset, const Extent* Within, ULONG* Used) override {
    return DispatchDescriptor(Volume_, DispatchInput{Node_, Bytes, Available, Offset, Within, Allocation_, Directory_},
                              Used);
  }

 private:
  UdfVolume& Volume_;
  ULONG Node_;
  AllocationContext* Allocation_;
  ULONG Directory_;
};

}  // namespace

bool ReadDescriptorSequence(UdfVolume& Volume, const Extent& Sequence, ULONG Node, AllocationContext* Allocation) {
  VolumeWalker walker(Volume, Node, Allocation, 0);
  return udf::WalkDescriptorSequence(walker, Sequence, Volume.BlockBytes);
}

bool ReadDirectory(UdfVolume& Volume, ULONG Node, const ExtentList& Extents) {
  VolumeWalker walker(Volume, Node, nullptr, Node);
  return udf::WalkDirectory(walker, Extents, Volume.BlockBytes);
}

}  // namespace udfm
