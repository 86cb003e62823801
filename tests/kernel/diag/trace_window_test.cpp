// Trace window rings: line folding, wrap, dropping of old lines, trim and seek, seen through a
// reader of the device.
#include "diag_fixture.h"

namespace {

TEST(TraceRing, RunsJoinUntilLineFeedAndEmptyLinesStay) {
  TracedWindow w("RingJoin");
  w.Write("abc");
  w.Write("def\n\nx");
  EXPECT_EQ((std::vector<std::string>{"abcdef", "", "x"}), w.Lines());
  DiagReaderState s = w.State();
  EXPECT_EQ(0u, s.FirstLine);
  EXPECT_EQ(2u, s.NextLine);
  EXPECT_EQ(1u, s.OpenLength);
  EXPECT_EQ(0u, s.WritersGone);
}

TEST(TraceRing, LongTextFoldsAt255Bytes) {
  TracedWindow w("RingFold");
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  w.Write(text);
  auto lines = w.Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(text.substr(0, 255), lines[0]);
  EXPECT_EQ(text.substr(255), lines[1]);
  EXPECT_EQ(45u, w.State().OpenLength);
}

// 99-byte lines take 100 bytes of ring each, after a 2-byte first line so that some lines
// straddle the ring's end. After 606 of them only the newest that fit in 50,000 bytes with the
// open line remain, and the straddling lines read back whole.
TEST(TraceRing, OldestLinesDropAndWrappedLinesReadWhole) {
  TracedWindow w("RingDrop");
  auto lineText = [](ULONG n) {
    std::string s = std::to_string(n) + ":";
    while (s.size() < 99) s += static_cast<char>('A' + (n + s.size()) % 26);
    return s;
  };
  const ULONG count = 606;
  w.Write("x\n");
  for (ULONG n = 0; n < count; ++n) w.Write(lineText(n) + "\n");
  DiagReaderState s = w.State();
  EXPECT_EQ(count + 1, s.NextLine);
  // The open line starts at 60,602; the oldest kept line must start after 10,603, and line
  // k + 1 starts at 2 + 100 k.
  EXPECT_EQ(108u, s.FirstLine);
  EXPECT_EQ("", w.Client.ReadLine(w.Reader, s.FirstLine - 1)) << "a dropped line reads empty";
  for (ULONG n = s.FirstLine; n <= count; ++n)
    ASSERT_EQ(lineText(n - 1), w.Client.ReadLine(w.Reader, n)) << "line " << n;
}

TEST(TraceRing, ReadsTakeColumnAndLengthAndSeekBothWays) {
  TracedWindow w("RingSeek");
  for (int n = 0; n < 10; ++n) w.Write("line" + std::to_string(n) + "\n");
  w.Write("open");
  struct {
    ULONG Line, Column, Max;
    std::string Expected;
  } cases[] = {
      {9, 0, 255, "line9"}, {2, 0, 255, "line2"},  // backwards: the cursor restarts
      {7, 2, 255, "ne7"},   {7, 2, 2, "ne"},       {7, 5, 255, ""},  // column at the end
      {7, 6, 255, ""},      {10, 0, 255, "open"},  {10, 9, 255, ""},  // open line
      {11, 0, 255, ""},     // not begun
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, w.Client.ReadLine(w.Reader, c.Line, c.Column, c.Max))
        << "line " << c.Line << " column " << c.Column;
}

TEST(TraceRing, TrimKeepsNewestLinesOrChangesNothing) {
  struct {
    ULONG Keep;
    ULONG ExpectedFirst;
  } cases[] = {{3, 7}, {10, 0}, {11, 0}, {0xFFFFFFFF, 0}, {0, 10}};
  for (const auto& c : cases) {
    TracedWindow w("RingTrim");
    for (int n = 0; n < 10; ++n) w.Write("t" + std::to_string(n) + "\n");
    Channel()->DiagTrim(w.Handle, c.Keep);
    DiagReaderState s = w.State();
    EXPECT_EQ(c.ExpectedFirst, s.FirstLine) << "keep " << c.Keep;
    EXPECT_EQ(10u, s.NextLine);
    if (c.ExpectedFirst < 10) {
      EXPECT_EQ("t" + std::to_string(c.ExpectedFirst), w.Lines()[0]);
    }
  }
}

}  // namespace
