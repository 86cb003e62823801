// What a node table on write-once media needs of its volume's space budget. Such a medium only
// grows: a changed node's next copy and the blocks promised to a file that grows are counted
// as reservations instead of being taken from a free-space bitmap. A table given a budget also
// keeps no short-name area in its records (aliases are made on demand), never marks a
// non-allocatable-space file, and leaves the archive bit to its callers.
#pragma once
#include <nt/types.h>

namespace udf {

class NodeSpaceBudget {
 public:
  // Blocks for the next copy of changed entries; false (media full reported) when short.
  virtual bool ReserveNodeBlocks(ULONG Blocks) = 0;
  virtual void ReleaseNodeBlocks(ULONG Blocks) = 0;
  // Blocks promised to the not-allocated extents of grown files.
  virtual bool ReserveAllocated(ULONG Blocks) = 0;
  virtual void ReleaseAllocated(ULONG Blocks) = 0;

 protected:
  ~NodeSpaceBudget() = default;
};

}  // namespace udf
