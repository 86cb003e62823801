// The X11 presenter on an X server of the test's own (Xvfb): the sample dialog, shown by a
// program run with ZEV_PRESENTER=x11, appears on the display as the null presenter drew it (xwd
// takes the screenshot), and the display's mouse, wheel and keyboard (xdotool) reach its controls.
// Skipped, saying so, where those tools are missing (scripts/setup.sh installs them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "window_golden.h"
#include "x_server.h"
#include "xwd_picture.h"

namespace {

using test::OnPath;
using test::RunOnDisplay;
using test::XServer;

constexpr std::chrono::seconds kProgramLimit{60};

// Pixels of the rectangle that differ from the PNG; -1 when the screenshot could not be taken.
long DifferenceOnScreen(const std::string& Display, const RECT& Place, HBITMAP Expected, std::string* Why) {
  const std::string shot = testing::TempDir() + "/x11_screen_" + std::to_string(getpid()) + ".xwd";
  XwdPicture screen;
  const bool taken = RunOnDisplay(Display, "xwd -root -silent -out " + shot) && ReadXwd(shot, &screen, Why);
  std::remove(shot.c_str());
  if (!taken) return -1;
  BITMAP e = {};
  GetObjectA(Expected, sizeof e, &e);
  const long width = Place.right - Place.left, height = Place.bottom - Place.top;
  if (e.bmWidth != width || e.bmHeight != height || Place.left < 0 || Place.top < 0 || Place.right > screen.Width ||
      Place.bottom > screen.Height)
    return *Why = "the dialog is not within the screen at its PNG's size", -1;
  std::vector<uint32_t> seen(width * height);
  for (long y = 0; y < height; ++y)
    for (long x = 0; x < width; ++x) seen[y * width + x] = screen.Pixels[(Place.top + y) * screen.Width + Place.left + x];
  return CountDifferingPixels(static_cast<const uint32_t*>(e.bmBits), seen.data(), width * height);
}

TEST(X11Presenter, SampleDialogShowsOnTheDisplayAndTakesItsMouseAndKeyboard) {
#if !defined(X11_PRESENTER_BUILT)
  GTEST_SKIP() << "the X11 presenter was not built (the X headers were missing; scripts/setup.sh installs them)";
#endif
  for (const char* tool : {"Xvfb", "xwd", "xdotool"})
    if (OnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  XServer server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not say its display";

  const std::string png = testing::TempDir() + "/x11_dialog_" + std::to_string(getpid()) + ".png";
  test::ChildProcess program(SHOWN_DIALOG_PROGRAM_PATH, {png}, {{"DISPLAY", server.Display()}, {"ZEV_PRESENTER", "x11"}});
  ASSERT_TRUE(program.ReadUntil("verify ", kProgramLimit) && program.ReadUntil("\n", kProgramLimit))
      << program.Output();
  RECT place = {};
  POINT verify = {};
  std::istringstream said(program.Output());
  for (std::string line; std::getline(said, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "dialog") words >> place.left >> place.top >> place.right >> place.bottom;
    if (word == "verify") words >> verify.x >> verify.y;
  }
  HBITMAP expected = GdiLoadPng(png.c_str());
  std::remove(png.c_str());
  ASSERT_NE(nullptr, expected);

  // The presenter draws on its own thread: the screen is looked at until it shows the dialog.
  const long allowed = long(kWindowGoldenPixelShare * (place.right - place.left) * (place.bottom - place.top));
  long differing = -1;
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + kProgramLimit;
  do {
    differing = DifferenceOnScreen(server.Display(), place, expected, &why);
    if (differing >= 0 && differing <= allowed) break;
    usleep(200000);
  } while (std::chrono::steady_clock::now() < deadline);
  DeleteObject(expected);
  EXPECT_TRUE(differing >= 0 && differing <= allowed) << differing << " pixels differ " << why;

  // A click on the check box and Esc typed on the display reach the dialog as its own input would.
  ASSERT_TRUE(RunOnDisplay(server.Display(), "xdotool mousemove " + std::to_string(verify.x) + " " +
                                                 std::to_string(verify.y) + " click 1"));
  EXPECT_TRUE(program.ReadUntil("command 1003 0\n", kProgramLimit)) << program.Output();
  // The wheel turned over the focused check box reaches the dialog, a notch at a time.
  ASSERT_TRUE(RunOnDisplay(server.Display(), "xdotool click 5 click 4"));
  EXPECT_TRUE(program.ReadUntil("wheel -120\nwheel 120\n", kProgramLimit)) << program.Output();
  ASSERT_TRUE(RunOnDisplay(server.Display(), "xdotool key Escape"));
  EXPECT_TRUE(program.ReadUntil("command 2 0\n", kProgramLimit)) << program.Output();
  EXPECT_EQ(0, program.WaitForEnd(kProgramLimit)) << program.Output();
}

}  // namespace
