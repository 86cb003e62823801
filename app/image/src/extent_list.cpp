/*
 * Collects block extents and folds them into a sorted list without overlaps; Total_ is brought up
 * to date by Merge, not by Append.
 */
#include "image/extent_list.h"

#include <algorithm>
#include <new>

namespace image {

bool ExtentList::Append(uint32_t Start, uint32_t Length) {
  try {
    Entries_.push_back({Start, Length});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t ExtentList::Merge() {
  std::ranges::stable_sort(Entries_, {}, &Entry::Start);
  std::vector<Entry> merged;
  merged.reserve(Entries_.size());
  for (const Entry& e : Entries_) {
    if (!merged.empty()) {
      Entry& last = merged.back();
      // Ends are exclusive and 64-bit: 5 blocks from 10 end at 15, so an extent starting at 15
      // joins them and one at 16 stands alone.
      const uint64_t end = uint64_t(last.Start) + last.Length;
      if (e.Start <= end) {
        // Touching or overlapping: one extent to the further end.
        const uint64_t newEnd = std::max(end, uint64_t(e.Start) + e.Length);
        last.Length = uint32_t(std::min<uint64_t>(newEnd - last.Start, UINT32_MAX));
        continue;
      }
    }
    merged.push_back(e);
  }
  Entries_ = std::move(merged);
  Total_ = 0;
  for (const Entry& e : Entries_) Total_ += e.Length;
  return Entries_.size();
}

}  // namespace image
