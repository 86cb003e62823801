// The rules of drops, the copy engine and spanning that need no disc: what a blank disc can
// take, the order of a DVD-Video drop, whether a file fits what is free, how progress figures
// and sizes are written.
#include <disc/copy/copy_files.h>
#include <disc/copy/job_error_message.h>
#include <disc/copy/size_text.h>
#include <disc/drop/disc_space.h>
#include <disc/span/span_copy.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drop_block.h"
#include "machine_environment.h"
#include "registry_keys.h"

namespace {

using namespace disc;

// Checks calculations and texts against fixed examples: the order of dropped names, the fit of a
// file, the usable space of a blank disc, and the wording of sizes and failures. Most cases are
// tables of inputs and expected results. The size texts also depend on the user's separators in
// the registry, so their fixture starts the machine and clears those values around each test.
std::vector<std::string> Split(const std::string& List) {
  std::vector<std::string> names;
  // Each name must be closed by a NUL inside List, because the step goes to the character after
  // the next NUL. An empty name ends the walk.
  for (size_t at = 0; at < List.size() && List[at]; at = List.find('\0', at) + 1) names.push_back(List.c_str() + at);
  return names;
}

// VIDEO_TS comes first, then the title sets by number. Within a set the order is IFO, VOB, BUP, so
// VTS_01_0.BUP follows VTS_01_1.VOB although its name sorts lower.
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
  // The allowance is 4096 bytes: 10 bytes need 4106 free, and an empty file still needs 4096. The
  // sizes around 5000000000 fail if the sum is cut to 32 bits.
  const Case cases[] = {
      {0, 4096, true},  {0, 4095, false}, {1, 4096, false}, {10, 4106, true},
      {10, 0, false},   // a full disc: the free figure less the allowance must not wrap
      {0, 0, false},    {5000000000ull, 5000004096ull, true}, {5000000001ull, 5000004096ull, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Fits, FitsFreeSpace(c.Size, c.Free)) << c.Size << " in " << c.Free;
}

// The format shapes the first group only and later groups keep their zeros, so 12005000 gives
// 12,005,000. The comma in the format is dropped after the last group, as 7 shows.
TEST(SpanProgressFigures, GroupsOfThreeDigitsWithTheFirstAsAsked) {
  EXPECT_EQ("  7", GroupedFigure(7, "%3d,"));
  EXPECT_EQ("7", GroupedFigure(7, "%d,"));
  EXPECT_EQ("  1,430", GroupedFigure(1430, "%3d,"));
  EXPECT_EQ("12,005,000", GroupedFigure(12005000, "%d,"));
  EXPECT_EQ("0", GroupedFigure(0, "%d,"));
}

TEST(BlankDiscSpace, TheKindAndCapacityGiveTheUsableBlocks) {
  struct Case {
    const char* What;
    uint32_t Kind, Capacity, Usable;
  };
  // Divisions drop the remainder: for CD-RW (359849 - 150) / 39 is 9223, and 32 * 9223 - 4096
  // leaves 291040 blocks. The background-formattable row gives 32 * 8510 = 272320. Where the share
  // taken exceeds the disc, the result is 0 and must not wrap.
  const Case cases[] = {
      {"no kind bit", 0, 359849, 341417},
      {"DVD+RW", 0x40, 2295104, 2295104 - 8192},
      {"DVD-R", 0x800, 2298496, 2298496 - 15360},
      {"CD-RW", 0x20, 359849, 32 * ((359849 - 150) / 39) - 4096},
      // n = 9223, m = 9158, q = 63, r = 86.
      {"background-formattable CD-RW", 0x4020, 359847, 32 * (136 * 63 + 78 - 136)},
      {"a disc smaller than the file system's share", 0, 1000, 0},
      {"a tiny background-formattable CD-RW", 0x4020, 3000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Usable, UsableBlocks(c.Kind, c.Capacity)) << c.What;
  const DiscSpace s = BlankDiscSpace(0, 359849);
  // A block is 2 KB: 341417 usable blocks make 682834 KB, and the 18432 held back make 36864 KB.
  EXPECT_EQ(682834u, s.SpaceKB);
  EXPECT_EQ(682834u, s.FreeKB);
  EXPECT_EQ(36864u, s.ReserveKB);
  EXPECT_FALSE(s.Dvd);
  const DiscSpace dl = BlankDiscSpace(0x200800, 4000000);
  EXPECT_TRUE(dl.Dvd);
  EXPECT_TRUE(dl.DualLayer);
  EXPECT_EQ(1000u, BlankDiscSpace(0, 1000).ReserveKB / 2) << "all of a tiny disc is the file system's";
}

// Figures in the user's locale on the machine, with the separators the user set.
class SizeText : public ::testing::Test {
 protected:
  // Cleared before the test as well as after it, so separators left by an earlier run cannot
  // change the expected figures.
  void SetUp() override {
    test::StartMachine();
    ForgetSeparators();
  }
  void TearDown() override { ForgetSeparators(); }
  // Only the two separators go: whatever else the user set stays.
  static void ForgetSeparators() {
    HKEY key = nullptr;
    // Without the key there are no separators to forget.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternational, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, "sThousand");
    RegDeleteValueA(key, "sDecimal");
    RegCloseKey(key);
  }
  static constexpr char kInternational[] = "Control Panel\\International";
};

// A unit takes over at twice its own size: 2048 bytes become 2 of unit 162, while 2047 stay in
// unit 163. Whole figures are cut, not rounded, so one byte under 2 MB is 2,047. GB figures are
// rounded: 2500000000 / 2^30 is about 2.328 and gives 2.33.
TEST_F(SizeText, SizesGetTheUnitThatSuitsThemInGroupsOfThree) {
  const struct {
    uint64_t Bytes;
    const char* Figure;
    UINT Unit;
  } rows[] = {
      {1500000000, "1,430", 161},           // whole MB
      {uint64_t(3) << 30, "3.00", 170},     // GB from 2^31 bytes, two decimals when short
      {2500000000, "2.33", 170},            // three significant figures
      {uint64_t(500) << 30, "500.00", 170},
      {(uint64_t(2) << 20) - 1, "2,047", 162},
      {2048, "2", 162},
      {2047, "2,047", 163},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Bytes);
    const SizeWithUnit size = SizeForUser(row.Bytes);
    EXPECT_EQ(row.Figure, size.Figure);
    EXPECT_EQ(row.Unit, size.Unit);
  }
  // Changed after sizes have already been written, so the separators must be read again and not
  // kept from the first call.
  test::StoreText(HKEY_CURRENT_USER, kInternational, "sThousand", ".");
  test::StoreText(HKEY_CURRENT_USER, kInternational, "sDecimal", ",");
  EXPECT_EQ("1.430", SizeForUser(1500000000).Figure);
  EXPECT_EQ("2,33", SizeForUser(2500000000).Figure);
}

// The free space is named from 2046 bytes up; at 2045 the text carries no figure.
TEST_F(SizeText, AFailedWriteOnceCopyTellsWhatIsLeftFree) {
  EXPECT_EQ("W221 W224 1,430 MB", WriteOnceFailureText(1500000000));
  EXPECT_EQ("W221 W223", WriteOnceFailureText(2045));
  EXPECT_EQ("W221 W224 2,046 bytes", WriteOnceFailureText(2046));
}

// Codes without texts of their own, such as 7, share the J57447 text with 2004 and 2009.
TEST(JobErrorMessage, EachCodeGetsItsTextsWithTheCode) {
  const struct {
    uint32_t Code;
    const char* Text;
  } rows[] = {
      {2003, "J57442 2003 J57443"}, {2004, "J57447 2004 J57443"}, {2009, "J57447 2009 J57443"},
      {2011, "J57444 2011 J57445"}, {2012, "J57444 2012 J57445"}, {2001, "J57446 2001 J57443"},
      {2010, "J57446 2010 J57443"}, {7, "J57447 7 J57443"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.Text, JobErrorText(row.Code)) << row.Code;
  EXPECT_EQ(1, ShowJobErrorMessage(nullptr)) << "no code: nothing shown";
}

}  // namespace
