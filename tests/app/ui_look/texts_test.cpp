// The main window's texts as the resource library gives them: the drive line, the free-space tip
// in the unit that suits the size, and the web link's display text.
#include <disc/app_strings.h>
#include <gtest/gtest.h>
#include <ui/drive_text.h>
#include <ui/help_video.h>
#include <ui/hover_text.h>
#include <ui/web_link.h>
#include <windows.h>

#include <string>

#include "resource_library.h"

namespace {

class MainWindowTexts : public test::ResourceLibraryTest {
 protected:
  // Expected texts are mostly read from the library too, so a change of wording there does not
  // break the tables below.
  static std::string S(UINT Id) { return disc::AppString(Id); }
};

TEST_F(MainWindowTexts, TheDriveLineNamesTheDriveAndItsDisc) {
  ui::DriveTextState on;
  // Drives count from A as 0, so 4 is E.
  on.Drive = 4;
  on.Enabled = true;
  on.MediumPresent = true;
  on.VolumeName = "HOLIDAY";
  struct Case {
    const char* What;
    ui::DriveTextState State;
    std::string Expected;
  };
  // Each state is a copy of the good one with only what its case needs changed, so a wrong line
  // points to that change.
  ui::DriveTextState none = on, ejecting = on, busy = on, blank = on, empty = on, noDisc = on, disabled = on;
  none.Drive = -1;
  // The drive stays at 4 while 5 is being ejected, and the line must name F, not E.
  ejecting.EjectingDrive = 5;
  // The volume name is still set here, so the case also shows that a running job takes the place
  // of the name.
  busy.JobRunning = true;
  blank.VolumeName.clear();
  blank.Blank = true;
  empty.VolumeName.clear();
  // HOLIDAY is left in place in this state and the next: the name of a disc that is absent, or in
  // a drive not enabled, must not appear.
  noDisc.MediumPresent = false;
  disabled.Enabled = false;
  const Case cases[] = {
      {"a named disc", on, "(E:) HOLIDAY"},
      {"no drive", none, S(183)},
      {"an eject", ejecting, disc::AppStringWith(181, "F")},
      {"a job", busy, disc::AppStringWith(195, "E")},
      {"a blank disc", blank, "(E:) " + S(214)},
      {"a disc without a name", empty, "(E:) "},
      {"no disc", noDisc, "(E:) " + S(57461)},
      {"a drive not enabled", disabled, "(E:) " + S(57459)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, ui::DriveText(c.State)) << c.What;
  // The table builds its expected text with the same function as here, so only this literal shows
  // that the letter really gets into the text.
  EXPECT_EQ("Ejecting the disc in F:...", disc::AppStringWith(181, "F")) << "the letter is filled in";
}

TEST_F(MainWindowTexts, TheFreeSpaceTipTakesTheUnitThatSuitsTheSize) {
  const uint64_t kGB = uint64_t(1) << 30;
  struct Case {
    uint64_t Bytes;
    std::string Figure;
    UINT Unit;
  };
  // From 2 GB up the figure has two decimals; below that it is a whole number, cut and not
  // rounded. 2 GB less one byte is just under 2048 MB and gives "2,047", while 5 MB and 7 bytes
  // gives "5". In the same way 2048 bytes become 2 KB, but 2047 stay bytes.
  const Case cases[] = {
      {3 * kGB, "3.00", 170},          {2 * kGB, "2.00", 170},       {2 * kGB - 1, "2,047", 161},
      {5 * 1024 * 1024 + 7, "5", 161}, {2048, "2", 162},             {2047, "2,047", 163},
      {2046, "2,046", 163},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("Free space: " + c.Figure + " " + S(c.Unit), ui::FreeSpaceTip(c.Bytes, false)) << c.Bytes;
  }
  // At 2045 bytes and less: nothing free.
  const std::string nothing = "Free space: 0 " + S(162) + ".  " + S(223);
  EXPECT_EQ(nothing, ui::FreeSpaceTip(1500, false));
  EXPECT_EQ(nothing, ui::FreeSpaceTip(0, false));
  // The second argument only adds the words in brackets; the figure and the unit are the same as
  // in the first case.
  EXPECT_EQ("Free space: 3.00 GB (logging on)", ui::FreeSpaceTip(3 * kGB, true));
}

// Uses no fixture, as the link is worked out from the configured string without the resource
// library.
TEST(MainWindowWebLink, TheDisplayTextIsTheHostAlone) {
  struct Case {
    const char* Configured;
    const char* Target;
    const char* Display;
  };
  // The scheme is recognised in either case, and the target keeps its spelling. An address in
  // angle brackets is taken out of the words round it, an empty setting falls back to the default
  // link, and "http:" with no host after it is shown as it stands.
  const Case cases[] = {
      {"http://www.example.org/products/disc", "http://www.example.org/products/disc", "www.example.org"},
      {"HTTP://WWW.EXAMPLE.ORG/", "HTTP://WWW.EXAMPLE.ORG/", "WWW.EXAMPLE.ORG"},
      {"https://secure.example.org/x", "https://secure.example.org/x", "secure.example.org"},
      {"HTTPS://SECURE.EXAMPLE.ORG", "HTTPS://SECURE.EXAMPLE.ORG", "SECURE.EXAMPLE.ORG"},
      {"www.example.org", "www.example.org", "www.example.org"},
      {"Our site <http://www.example.org/start>", "http://www.example.org/start", "www.example.org"},
      {"", ui::kDefaultWebLink, "www.korvane.example"},
      {"http:", "http:", "http:"},
  };
  for (const Case& c : cases) {
    const ui::WebLink link = ui::MakeWebLink(c.Configured);
    EXPECT_EQ(c.Target, link.Target) << c.Configured;
    EXPECT_EQ(c.Display, link.Display) << c.Configured;
  }
}

TEST(MainWindowHelpVideo, ThePageIsInTheHelpFolderTwoLevelsUp) {
  // The file name and the program's own folder are dropped, and the help folder is looked for
  // beside that folder.
  EXPECT_EQ("C:\\Program Files\\Korvane\\Help\\LaunchVID_Tovanel.html",
            ui::HelpVideoPathFor("C:\\Program Files\\Korvane\\Tovanel\\Tovanel.exe"));
  // Without two folder levels to go up there is no place to name, and the result is an empty
  // string rather than a relative path.
  EXPECT_EQ("", ui::HelpVideoPathFor("Tovanel.exe"));
  EXPECT_EQ("", ui::HelpVideoPathFor("C:Tovanel\\Tovanel.exe")) << "one folder only";
}

}  // namespace
