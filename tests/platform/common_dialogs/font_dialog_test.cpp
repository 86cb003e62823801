// The font dialog driven through its controls by the responder: the families it offers, the
// style and size chosen, and what cancel and bad records leave.
#include <strings.h>

#include <cstring>
#include <string>

#include "dialog_fixture.h"

namespace {

// Each test queues the responder's answer first and then calls ChooseFontA, which runs the dialog
// against that answer. The record points at the fixture's Font, so the result is read from two
// places: the face, height, weight and italic from Font, the point size and font type from the
// record.
constexpr int kPixelsPerInch = 96;

// The low two bits of lfPitchAndFamily hold the pitch. The string to fill travels in the LPARAM,
// and returning 1 keeps the enumeration going.
int RememberFixed(const LOGFONTA* Font, const TEXTMETRICA*, DWORD, LPARAM Fixed) {
  if ((Font->lfPitchAndFamily & 0x03) == FIXED_PITCH) reinterpret_cast<std::string*>(Fixed)->append(Font->lfFaceName).append("|");
  return 1;
}

bool IsFixedFamily(const char* Face) {
  std::string fixed;
  LOGFONTA all = {};
  EnumFontFamiliesExA(nullptr, &all, RememberFixed, reinterpret_cast<LPARAM>(&fixed), 0);
  // The closing bar keeps a mere beginning from matching: "Courier|" is not found in "Courier
  // New|".
  return fixed.find(std::string(Face) + "|") != std::string::npos;
}

class FontDialog : public CommonDialogTest {
 protected:
  // Only the address of Font is stored, so what one ChooseFontA call writes is still there for the
  // next unless the test puts it back.
  CHOOSEFONTA Record(DWORD Flags) {
    CHOOSEFONTA cf = {};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &Font;
    cf.Flags = Flags;
    return cf;
  }
  LOGFONTA Font = {};
};

TEST_F(FontDialog, FixedPitchOnlyOffersFixedFamiliesAndStartsFromTheFontGiven) {
  Font.lfHeight = -16;  // 12 points
  std::strcpy(Font.lfFaceName, "Courier New");
  // Every family offered is of fixed pitch; the one first chosen is the face the font is drawn with.
  for (int item = 0; item < 3; ++item) {
    CHOOSEFONTA cf = Record(CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_INITTOLOGFONTSTRUCT);
    LOGFONTA given = Font;
    // Item 0 accepts the family already selected; items 1 and 2 pick entries 0 and 1 of the list.
    Answer(FORMATDLGORD31, item == 0 ? "press IDOK" : "select 1136 " + std::to_string(item - 1) + "; press IDOK");
    ASSERT_TRUE(ChooseFontA(&cf));
    EXPECT_TRUE(IsFixedFamily(Font.lfFaceName)) << Font.lfFaceName;
    // Tenths of a point: 16 pixels * 720 / 96 = 120.
    EXPECT_EQ(120, cf.iPointSize);
    EXPECT_EQ(-16, Font.lfHeight);
    // ChooseFontA has written the chosen face into Font; the next pass must start from Courier New
    // again.
    Font = given;
  }
  EXPECT_NE(std::string::npos, Transcript().find("dialog|1543|Font|")) << Transcript();
}

TEST_F(FontDialog, StyleAndSizeAreTakenFromTheirControls) {
  struct Case {
    const char* Said;
    int Tenths;
    LONG Weight;
    BYTE Italic;
    WORD Type;
  } cases[] = {
      {"select 1137 0; select 1138 0; press IDOK", 80, FW_NORMAL, 0, SCREEN_FONTTYPE | REGULAR_FONTTYPE},
      {"select 1137 1; select 1138 4; press IDOK", 120, FW_NORMAL, 1, SCREEN_FONTTYPE | ITALIC_FONTTYPE},
      {"select 1137 3; select 1138 15; press IDOK", 720, FW_BOLD, 1, SCREEN_FONTTYPE | BOLD_FONTTYPE | ITALIC_FONTTYPE},
  };
  for (const Case& c : cases) {
    CHOOSEFONTA cf = Record(CF_SCREENFONTS);
    Answer(FORMATDLGORD31, c.Said);
    ASSERT_TRUE(ChooseFontA(&cf)) << c.Said;
    EXPECT_EQ(c.Tenths, cf.iPointSize) << c.Said;
    // Adding 360, half of 720, rounds to the nearest pixel: 80 tenths give (7680 + 360) / 720 =
    // 11, so the height is -11.
    EXPECT_EQ(-(c.Tenths * kPixelsPerInch + 360) / 720, Font.lfHeight) << c.Said;
    EXPECT_EQ(c.Weight, Font.lfWeight) << c.Said;
    EXPECT_EQ(c.Italic, Font.lfItalic) << c.Said;
    EXPECT_EQ(c.Type, cf.nFontType) << c.Said;
  }
}

TEST_F(FontDialog, CancelLeavesTheFontAndBadRecordsSayWhy) {
  std::strcpy(Font.lfFaceName, "Keep");
  CHOOSEFONTA cf = Record(CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT);
  // A style is picked before cancelling, so there is a choice that could wrongly reach Font.
  Answer(FORMATDLGORD31, "select 1137 3; press IDCANCEL");
  EXPECT_FALSE(ChooseFontA(&cf));
  EXPECT_EQ(0u, CommDlgExtendedError());
  EXPECT_STREQ("Keep", Font.lfFaceName);

  // Clears the cancelled dialog's transcript, so that the empty one checked at the end shows that
  // neither bad record opened a dialog.
  GuiResponderReset(FALSE);
  cf = Record(CF_SCREENFONTS | CF_LIMITSIZE);
  cf.nSizeMin = 100;
  cf.nSizeMax = 200;  // no size offered lies there
  EXPECT_FALSE(ChooseFontA(&cf));
  EXPECT_EQ(DWORD(CFERR_NOFONTS), CommDlgExtendedError());
  cf = Record(CF_SCREENFONTS);
  cf.lStructSize = 8;
  EXPECT_FALSE(ChooseFontA(&cf));
  EXPECT_EQ(DWORD(CDERR_STRUCTSIZE), CommDlgExtendedError());
  EXPECT_EQ("", Transcript());
}

}  // namespace
