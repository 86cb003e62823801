// The map of recorded ranges: ranges that touch or overlap merge, a removal splits.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "writer/recorded_ranges.h"

namespace {

using Range = std::pair<ULONG, ULONG>;

// Every range of the map, found block by block below Limit.
std::vector<Range> Ranges(udfa::RecordedRanges& Map, ULONG Limit) {
  std::vector<Range> out;
  for (ULONG b = 0; b < Limit; b++) {
    ULONG start = 0, length = 0;
    if (!Map.Find(b, &start, &length)) continue;
    if (out.empty() || out.back() != Range{start, length}) out.push_back({start, length});
  }
  return out;
}

TEST(RecordedRanges, MergeWhatTouchesAndSplitWhatIsCut) {
  struct Step {
    bool Add;
    ULONG Start, Length;
    std::vector<Range> After;
  };
  const Step steps[] = {
      {true, 10, 5, {{10, 5}}},
      {true, 20, 5, {{10, 5}, {20, 5}}},
      {true, 15, 5, {{10, 15}}},  // fills the gap exactly
      {true, 12, 2, {{10, 15}}},  // inside
      {false, 12, 2, {{10, 2}, {14, 11}}},
      {true, 0, 3, {{0, 3}, {10, 2}, {14, 11}}},
      {true, 3, 8, {{0, 12}, {14, 11}}},  // touches one, overlaps the next
      {false, 0, 5, {{5, 7}, {14, 11}}},
      {false, 10, 20, {{5, 5}}},
      {true, 40, 0, {{5, 5}}},
  };
  udfa::RecordedRanges map;
  for (const Step& s : steps) {
    EXPECT_TRUE(s.Add ? map.Add(s.Start, s.Length) : map.Remove(s.Start, s.Length));
    EXPECT_EQ(s.After, Ranges(map, 64)) << (s.Add ? "add " : "remove ") << s.Start << "+" << s.Length;
    EXPECT_EQ(s.After.size(), map.Count());
  }
}

}  // namespace
