// A list of block extents that merges touching and overlapping neighbours once sorted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

class ExtentList {
 public:
  struct Entry {
    uint32_t Start, Length;
    bool operator==(const Entry&) const = default;
  };
  void Reset() {
    Entries_.clear();
    Total_ = 0;
  }
  // False when memory runs out.
  bool Append(uint32_t Start, uint32_t Length);
  // Sorts by start and merges; answers the entries left.
  size_t Merge();
  const std::vector<Entry>& Entries() const { return Entries_; }
  // The summed length of the entries after Merge.
  uint64_t Total() const { return Total_; }

 private:
  std::vector<Entry> Entries_;
  uint64_t Total_ = 0;
};

}  // namespace image
