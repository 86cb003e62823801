// The rules the copy engine and spanning follow that need no disc: the order of a DVD-Video
// drop, whether a file fits what is free, and how progress figures are written.
#include <disc/copy/copy_files.h>
#include <disc/span/span_copy.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drop_block.h"

namespace {

using namespace disc;

std::vector<std::string> Split(const std::string& List) {
  std::vector<std::string> names;
  for (size_t at = 0; at < List.size() && List[at]; at = List.find('\0', at) + 1) names.push_back(List.c_str() + at);
  return names;
}

TEST(DvdOrder, DvdNamesComeInDiscOrderAndTheRestInDropOrder) {
  test::Drop drop({"C:\\m\\VTS_01_1.VOB", "C:\\m\\notes.txt", "C:\\m\\VIDEO_TS.IFO", "C:\\m\\VTS_01_0.IFO",
                   "C:\\m\\VTS_02_0.IFO", "C:\\m\\VTS_01_0.BUP", "C:\\m\\VIDEO_TS.BUP"});
  const std::string list = OrderDvdNames(drop.Handle);
  EXPECT_EQ((std::vector<std::string>{"C:\\m\\VIDEO_TS.IFO", "C:\\m\\VIDEO_TS.BUP", "C:\\m\\VTS_01_0.IFO",
                                      "C:\\m\\VTS_01_1.VOB", "C:\\m\\VTS_01_0.BUP", "C:\\m\\VTS_02_0.IFO",
                                      "C:\\m\\notes.txt"}),
            Split(list));
  // Closed by an empty name.
  EXPECT_EQ(std::string(2, '\0'), list.substr(list.size() - 2));
}

TEST(SpanSpace, AFileFitsOnlyWithTheAllowanceBesideIt) {
  struct Case {
    uint64_t Size, Free;
    bool Fits;
  };
  const Case cases[] = {
      {0, 4096, true},  {0, 4095, false}, {1, 4096, false}, {10, 4106, true},
      {10, 0, false},   // a full disc: the free figure less the allowance must not wrap
      {0, 0, false},    {5000000000ull, 5000004096ull, true}, {5000000001ull, 5000004096ull, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Fits, FitsFreeSpace(c.Size, c.Free)) << c.Size << " in " << c.Free;
}

TEST(SpanProgressFigures, GroupsOfThreeDigitsWithTheFirstAsAsked) {
  EXPECT_EQ("  7", GroupedFigure(7, "%3d,"));
  EXPECT_EQ("7", GroupedFigure(7, "%d,"));
  EXPECT_EQ("  1,430", GroupedFigure(1430, "%3d,"));
  EXPECT_EQ("12,005,000", GroupedFigure(12005000, "%d,"));
  EXPECT_EQ("0", GroupedFigure(0, "%d,"));
}

}  // namespace
