// Fonts and text: matching by face name, metrics, measuring by relations rather than exact
// pixels (the machine's fonts may differ), DrawText's layout, and a monochrome line.
#include <gtest/gtest.h>
#include <wingdi.h>
#include <set>
#include <string>
#include "gdi_canvas.h"
#include "gdi_golden.h"

namespace {

// Makes fonts by face, height and weight, selects them into a canvas's DC and checks what the DC
// then reports or draws. Widths and heights are mostly compared with each other, so the tests
// don't depend on exact glyph sizes. The DrawText tests share a fixture that measures without
// drawing; two of them also draw and look for ink outside the permitted area. The last test draws
// one line, checks its colours and compares it with a stored picture.
HFONT Font(const char* face, int height, int weight = FW_NORMAL, DWORD pitch = DEFAULT_PITCH, bool underline = false) {
  return CreateFontA(height, 0, 0, 0, weight, 0, underline, 0, ANSI_CHARSET, 0, 0, 0, pitch, face);
}

// Measures with whichever font is selected at the time, so results compare only as long as the
// selection is the one intended.
int Width(HDC dc, const char* text) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32A(dc, text, int(strlen(text)), &size));
  return size.cx;
}

// The buffer starts zeroed, so a failed call gives an empty name rather than stray characters.
std::string Face(HDC dc) {
  char name[LF_FACESIZE] = {};
  GetTextFaceA(dc, LF_FACESIZE, name);
  return name;
}

TEST(FontMatching, AFaceTheMachineHasIsTakenByName) {
  Canvas canvas(4, 4);
  Selected font(canvas.dc(), Font("DejaVu Sans Mono", -12));
  EXPECT_EQ(Face(canvas.dc()), "DejaVu Sans Mono");
}

TEST(FontMatching, AMissingFixedPitchFaceGivesAFixedPitchOne) {
  Canvas canvas(4, 4);
  // The diagnostics window's font: "Terminal", character set 255, fixed pitch.
  HFONT terminal = CreateFontA(8, 6, 0, 0, FW_NORMAL, 0, 0, 0, OEM_CHARSET, 0, 0, 0, FIXED_PITCH, "Terminal");
  Selected font(canvas.dc(), terminal);
  // Narrow and wide letters taking equal room shows that the substitute really has a fixed pitch.
  EXPECT_EQ(Width(canvas.dc(), "iiii"), Width(canvas.dc(), "WWWW"));
  TEXTMETRICA metrics{};
  ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &metrics));
  EXPECT_EQ(metrics.tmAveCharWidth, 6);
  EXPECT_EQ(metrics.tmHeight, 8);
}

// A positive height asks for the whole cell, a negative one for the characters without the
// internal leading. That is why -20 gives the taller font, and why the leading is subtracted
// before comparing with 20.
TEST(FontMetrics, HeightsFollowTheSignOfTheRequestedHeight) {
  Canvas canvas(4, 4);
  TEXTMETRICA cell{}, character{};
  {
    Selected font(canvas.dc(), Font("DejaVu Sans", 20));
    GetTextMetricsA(canvas.dc(), &cell);
  }
  {
    Selected font(canvas.dc(), Font("DejaVu Sans", -20));
    GetTextMetricsA(canvas.dc(), &character);
  }
  EXPECT_NEAR(cell.tmHeight, 20, 1);
  EXPECT_NEAR(character.tmHeight - character.tmInternalLeading, 20, 1);
  EXPECT_GT(character.tmHeight, cell.tmHeight);
  EXPECT_EQ(cell.tmAscent + cell.tmDescent, cell.tmHeight);
}

TEST(TextMeasure, WiderTextsMeasureWider) {
  Canvas canvas(4, 4);
  Selected font(canvas.dc(), Font("DejaVu Sans", -13));
  EXPECT_GT(Width(canvas.dc(), "Hello, world"), Width(canvas.dc(), "Hello"));
  EXPECT_GT(Width(canvas.dc(), "WWW"), Width(canvas.dc(), "iii"));
  EXPECT_EQ(Width(canvas.dc(), ""), 0);
  // Must be measured before the bold font is selected into the same DC. The two fonts are let go
  // in reverse order, so the bold one hands back the normal one.
  int normal = Width(canvas.dc(), "Drive E:");
  Selected bold(canvas.dc(), Font("DejaVu Sans", -13, FW_BOLD));
  EXPECT_GT(Width(canvas.dc(), "Drive E:"), normal);
}

struct DrawTextFixture : ::testing::Test {
  // The canvas has to be declared before the font, which needs its DC when constructed and again
  // when destroyed.
  Canvas canvas{200, 100};
  Selected font{canvas.dc(), Font("DejaVu Sans", -12)};
  int lineHeight() {
    TEXTMETRICA m{};
    GetTextMetricsA(canvas.dc(), &m);
    return m.tmHeight;
  }
  // The rectangle is passed by value, so the caller's copy is untouched and the adjusted one is
  // returned. DT_CALCRECT only measures; nothing is drawn.
  RECT Measure(const char* text, RECT rect, UINT format) {
    DrawTextA(canvas.dc(), text, -1, &rect, format | DT_CALCRECT);
    return rect;
  }
};

TEST_F(DrawTextFixture, WordBreakWrapsToTheWidthAndGrowsDown) {
  const char* text = "The quick brown fox jumps over the lazy dog";
  RECT wide = Measure(text, RECT{0, 0, 1000, 0}, DT_WORDBREAK);
  RECT narrow = Measure(text, RECT{0, 0, 80, 0}, DT_WORDBREAK);
  EXPECT_EQ(wide.bottom, lineHeight());
  EXPECT_GT(narrow.bottom, 2 * lineHeight());
  // The height is a whole number of lines, with no extra space between them.
  EXPECT_EQ(narrow.bottom % lineHeight(), 0);
  EXPECT_LE(narrow.right, 80);
  EXPECT_EQ(wide.right, Width(canvas.dc(), text));
  // Without DT_WORDBREAK only line breaks break lines.
  EXPECT_EQ(Measure(text, RECT{0, 0, 80, 0}, 0).bottom, lineHeight());
  // "\r\n" counts as one break, and a lone "\n" or "\r" as one each: three breaks, four lines.
  EXPECT_EQ(Measure("one\r\ntwo\nthree\rfour", RECT{0, 0, 80, 0}, 0).bottom, 4 * lineHeight());
  EXPECT_EQ(Measure("one\r\ntwo", RECT{0, 0, 80, 0}, DT_SINGLELINE).bottom, lineHeight());
}

TEST_F(DrawTextFixture, AWordLongerThanTheLineIsBrokenOnlyAsAnEditControl) {
  const char* word = "Supercalifragilisticexpialidocious";
  RECT whole = Measure(word, RECT{0, 0, 40, 0}, DT_WORDBREAK);
  EXPECT_EQ(whole.bottom, lineHeight());
  EXPECT_GT(whole.right, 40);  // widened to the word, as the caller is told
  RECT broken = Measure(word, RECT{0, 0, 40, 0}, DT_WORDBREAK | DT_EDITCONTROL);
  EXPECT_GT(broken.bottom, lineHeight());
  EXPECT_LE(broken.right, 40);
}

TEST_F(DrawTextFixture, PrefixesAreTakenOutUnlessNoPrefix) {
  EXPECT_EQ(Measure("&Open", RECT{0, 0, 200, 0}, 0).right, Width(canvas.dc(), "Open"));
  EXPECT_EQ(Measure("A && B", RECT{0, 0, 200, 0}, 0).right, Width(canvas.dc(), "A & B"));
  EXPECT_EQ(Measure("&Open", RECT{0, 0, 200, 0}, DT_NOPREFIX).right, Width(canvas.dc(), "&Open"));
}

TEST_F(DrawTextFixture, EndEllipsisKeepsTheTextInsideTheRectangle) {
  const char* label = "A volume label far too long for the drive text";
  RECT cut = Measure(label, RECT{0, 0, 60, 0}, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
  EXPECT_LE(cut.right, 60);
  // Rules out passing by cutting the text away almost entirely.
  EXPECT_GT(cut.right, 20);
  RECT box{0, 0, 60, 20};
  SetBkMode(canvas.dc(), TRANSPARENT);
  // Measuring alone doesn't show where ink lands, so the label is drawn and everything from x = 60
  // on must stay white.
  DrawTextA(canvas.dc(), label, -1, &box, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
  for (int y = 0; y < 100; ++y)
    for (int x = 60; x < 200; ++x) ASSERT_EQ(canvas.At(x, y), kWhite) << x << "," << y;
}

TEST_F(DrawTextFixture, VerticalCentringAndClipping) {
  RECT box{10, 10, 110, 60};
  SetBkMode(canvas.dc(), TRANSPARENT);
  int answered = DrawTextA(canvas.dc(), "Centre", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  int top = 10 + (50 - lineHeight()) / 2;
  // The answer is the distance from the top of the box to the bottom of the text. With 14-pixel
  // lines, top is 10 + 36 / 2 = 28 and the answer 18 + 14 = 32.
  EXPECT_EQ(answered, top - 10 + lineHeight());
  int inked = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (canvas.At(x, y) != kWhite) {
        ++inked;
        EXPECT_GE(y, top);
        EXPECT_LT(y, top + lineHeight());
        EXPECT_GE(x, 10);
        EXPECT_LT(x, 110);
      }
  // Without any ink the bounds checks in the loop would never run and the test would pass on a
  // blank canvas.
  EXPECT_GT(inked, 0);
  EXPECT_EQ(DrawTextA(canvas.dc(), "", 0, &box, 0), 0);
  EXPECT_EQ(DrawTextA(canvas.dc(), nullptr, 5, &box, 0), 0);
  // Of the negative lengths used here, -1 means zero-terminated; -2 must draw nothing and answer
  // 0.
  EXPECT_EQ(DrawTextA(canvas.dc(), "x", -2, &box, 0), 0);
}

// A line of dialog text: drawn in two colours only, as it is drawn without smoothing.
TEST(MonochromeTextGolden, ALineOfTextInTwoColours) {
  Canvas canvas(160, 20);
  Selected font(canvas.dc(), Font("DejaVu Sans", -11, FW_NORMAL, VARIABLE_PITCH, true));
  SetTextColor(canvas.dc(), RGB(0x6F, 0x68, 0x68));
  SetBkColor(canvas.dc(), RGB(0xEE, 0xDD, 0xCE));
  RECT box{0, 0, 160, 20};
  // ETO_OPAQUE fills the box, which is the whole canvas, with the background colour, so none of
  // the initial white is left to count as a third colour.
  ExtTextOutA(canvas.dc(), 2, 3, ETO_OPAQUE, &box, "E:\\  Recorder 4.2 GB", 20, nullptr);
  std::set<COLORREF> colours;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 160; ++x) colours.insert(canvas.At(x, y));
  // Smoothed edges would add in-between shades and fail this; a line without any text would lack
  // the first colour and fail as well.
  EXPECT_EQ(colours, (std::set<COLORREF>{RGB(0x6F, 0x68, 0x68), RGB(0xEE, 0xDD, 0xCE)}));
  ExpectMatchesGolden(canvas, "text_line");
}

}  // namespace
