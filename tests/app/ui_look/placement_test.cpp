// Where the main window may stand: moves clamped to the screen (the small form may hang over the
// left edge by its see-through part), the place kept on the work area, the side the small form
// opens to, and the places after a change of form or of display.
#include <gtest/gtest.h>
#include <ui/placement.h>

namespace {

const RECT kScreen = {0, 0, 1024, 768};
const RECT kWork = {0, 0, 1024, 738};  // a task bar 30 high at the bottom
constexpr int kXp = 4, kVista = 5;

struct MoveCase {
  const char* What;
  bool Small;
  POINT Asked, Expected;
};

TEST(MainWindowPlacement, MovesAreClampedToTheScreen) {
  const MoveCase cases[] = {
      {"small form 90 over the left edge", true, {-90, 300}, {-90, 300}},
      {"small form 93 over the left edge", true, {-93, 300}, {-93, 300}},
      {"small form 94 over the left edge", true, {-94, 300}, {-93, 300}},
      {"full form over the left edge", false, {-5, 300}, {0, 300}},
      {"above the top", false, {100, -20}, {100, 0}},
      {"small form past the right: its strip stays", true, {1000, 300}, {1024 - 165, 300}},
      {"full form past the right", false, {1000, 300}, {1024 - 119, 300}},
      {"full form below the work area", false, {100, 700}, {100, 738 - 155}},
      {"small form below the work area", true, {100, 700}, {100, 738 - 63}},
      {"inside: unchanged", false, {200, 200}, {200, 200}},
  };
  for (const MoveCase& c : cases) {
    const POINT p = ui::ClampMove(c.Asked, c.Small, kWork, kScreen);
    EXPECT_EQ(c.Expected.x, p.x) << c.What;
    EXPECT_EQ(c.Expected.y, p.y) << c.What;
  }
}

TEST(MainWindowPlacement, KeepOnMonitorHoldsTheWindowInTheWorkArea) {
  const MoveCase cases[] = {
      {"full form low: its foot may hang below", false, {10, 700}, {10, 738 - 63 - 92}},
      {"small form low", true, {10, 700}, {10, 738 - 63}},
      {"small form over the left edge by its strip", true, {-120, 10}, {-93, 10}},
      {"full form over the left edge", false, {-120, 10}, {0, 10}},
      {"small form right", true, {2000, 10}, {1024 - 165, 10}},
  };
  for (const MoveCase& c : cases) {
    const POINT p = ui::KeepOnWork(c.Asked, c.Small, kWork);
    EXPECT_EQ(c.Expected.x, p.x) << c.What;
    EXPECT_EQ(c.Expected.y, p.y) << c.What;
  }
}

TEST(MainWindowPlacement, TheSmallFormOpensAwayFromTheRightEdge) {
  EXPECT_FALSE(ui::SmallLayoutMirrored(-90 + 259, 1024)) << "hanging over the left edge opens right";
  EXPECT_FALSE(ui::SmallLayoutMirrored(500 + 259, 1024));
  EXPECT_TRUE(ui::SmallLayoutMirrored(1024 - 165 + 259, 1024)) << "at the right edge it opens left";
  EXPECT_TRUE(ui::SmallLayoutMirrored(-1024 + 900 + 259, 1024)) << "a place left of the screen is wrapped";
}

TEST(MainWindowPlacement, FormChangesKeepTheWindowNearWhereItWas) {
  // Small (259 x 63) at (300, 500) grows upwards from its bottom.
  POINT p = ui::FullFormPlace({300, 500, 559, 563}, kScreen, kVista);
  EXPECT_EQ(300, p.x);
  EXPECT_EQ(563 - 155, p.y);
  // Near the top it grows less far up; at the left edge it stays 10 in.
  p = ui::FullFormPlace({-90, 0, 169, 63}, kScreen, kVista);
  EXPECT_EQ(10, p.x);
  EXPECT_EQ(63 - 135, p.y);
  // At the right edge it comes in by its own width; on XP further, clear of the tray.
  p = ui::FullFormPlace({1024 - 165, 500, 1024 + 94, 563}, kScreen, kVista);
  EXPECT_EQ(1024 + 94 - 119, p.x);
  p = ui::FullFormPlace({1024 - 165, 500, 1024 + 94, 563}, kScreen, kXp);
  EXPECT_EQ(1024 - 203, p.x);

  // Full (119 x 155) shrinks to the small form at its bottom, kept on the monitor.
  p = ui::SmallFormPlace({300, 400, 419, 555}, kScreen, kScreen, kVista);
  EXPECT_EQ(300, p.x);
  EXPECT_EQ(555 - 63, p.y);
  p = ui::SmallFormPlace({900, 400, 1019, 555}, kScreen, kScreen, kVista);
  EXPECT_EQ(1024 - 259, p.x);
  p = ui::SmallFormPlace({300, 0, 419, 40}, kScreen, kScreen, kVista);
  EXPECT_EQ(40 + 57, p.y) << "near the top it drops below";
}

TEST(MainWindowPlacement, DisplayChangesMoveIntoTheNewWorkArea) {
  const RECT small = {0, 0, 640, 450};
  // Anchored: to the work area's corner; on XP clear of the notification area.
  POINT p = ui::DisplayChangePlace({900, 600, 1019, 755}, small, true, kVista, false, {});
  EXPECT_EQ(640 - 119 - 10, p.x);
  EXPECT_EQ(450 - 155 - 10, p.y);
  p = ui::DisplayChangePlace({900, 600, 1019, 755}, small, true, kXp, false, {});
  EXPECT_EQ(640 - 119 - 10 - 84, p.x);
  // Not anchored: kept where it still fits.
  p = ui::DisplayChangePlace({100, 600, 219, 755}, small, false, kVista, false, {});
  EXPECT_EQ(100, p.x);
  EXPECT_EQ(450 - 155 - 10, p.y);
  // Back at a large screen: the saved place.
  p = ui::DisplayChangePlace({100, 100, 219, 255}, kWork, true, kVista, true, {812, 444});
  EXPECT_EQ(812, p.x);
  EXPECT_EQ(444, p.y);
}

}  // namespace
