// The main window's skins: the bitmap ids of each skin in TVLRes.dll and the places of the
// buttons on the two forms. The build-time painter draws the bitmaps from these tables, so the
// window and its pictures cannot drift apart. Every bitmap's magenta pixels are transparent.
#pragma once
#include <cstdint>

namespace skin {

// 0 normal, 1 high contrast on black, 2 high contrast on a light window colour.
constexpr int kSkinCount = 3;
constexpr uint32_t kTransparent = 0xFF00FF;  // COLORREF of the see-through pixels

// The window's sizes: full form, small form, and the small form's collapsed strip.
constexpr int kFullWidth = 119, kFullHeight = 155;
constexpr int kSmallWidth = 259, kSmallHeight = 63;
constexpr int kStripWidth = 165;

enum Button { kOptions, kOpenDisc, kHelp, kEject, kMini, kHide, kButtonCount };

struct Rect {
  int Left, Top, Right, Bottom;
};

struct ButtonBitmaps {
  uint16_t Normal, Pressed, Focused;
};

struct SkinBitmaps {
  uint16_t FullActive;    // full-form background (and the source of the full region)
  uint16_t FullInactive;  // the same while the window is inactive
  uint16_t Strip;         // small form, slid shut
  uint16_t Slide[3];      // slid open step by step, buttons to the right
  uint16_t SlideMirrored[3];  // the same opening to the left
  ButtonBitmaps Full[kButtonCount];
  ButtonBitmaps Small[kButtonCount];
  ButtonBitmaps InactiveMini, InactiveHide;  // full form, inactive window
};

// Indexed by the skin number.
inline constexpr SkinBitmaps kSkins[kSkinCount] = {
    {167, 254, 169, {236, 237, 238}, {267, 268, 270},
     {{172, 171, 179}, {181, 182, 183}, {164, 163, 176}, {162, 161, 187}, {170, 168, 178}, {160, 174, 175}},
     {{248, 249, 251}, {240, 241, 242}, {198, 199, 201}, {195, 196, 197}, {166, 165, 177}, {243, 244, 247}},
     {255, 256, 257}, {262, 258, 263}},
    {5011, 5012, 5023, {5024, 5026, 5028}, {5025, 5027, 5029},
     {{5045, 5043, 5044}, {5046, 5041, 5042}, {5007, 5005, 5006}, {5004, 5002, 5003}, {5030, 5019, 5021},
      {5052, 5048, 5050}},
     {{5036, 5034, 5035}, {5037, 5032, 5033}, {5018, 5016, 5017}, {5015, 5013, 5014}, {5010, 5008, 5009},
      {5040, 5038, 5039}},
     {5031, 5020, 5022}, {5053, 5049, 5051}},
    {5065, 5066, 5077, {5078, 5080, 5082}, {5079, 5081, 5083},
     {{5099, 5097, 5098}, {5100, 5095, 5096}, {5061, 5059, 5060}, {5058, 5056, 5057}, {5084, 5073, 5075},
      {5106, 5102, 5104}},
     {{5090, 5088, 5089}, {5091, 5086, 5087}, {5072, 5070, 5071}, {5069, 5067, 5068}, {5064, 5062, 5063},
      {5094, 5092, 5093}},
     {5085, 5074, 5076}, {5107, 5103, 5105}},
};

// Control ids and tooltip strings of the buttons (the Mini button's tip differs by form).
inline constexpr uint16_t kButtonIds[kButtonCount] = {1200, 2300, 1100, 1000, 1300, 1400};
inline constexpr uint16_t kButtonTips[kButtonCount] = {100, 129, 103, 106, 104, 107};
constexpr uint16_t kMiniTipSmall = 105;

// Where the buttons are made (client coordinates).
inline constexpr Rect kFullButtons[kButtonCount] = {{94, 25, 116, 44}, {94, 44, 116, 63}, {94, 64, 116, 83},
                                                    {93, 84, 115, 103}, {79, 2, 96, 19},   {96, 2, 113, 19}};
inline constexpr Rect kSmallButtons[kButtonCount] = {{147, 8, 163, 24}, {169, 8, 185, 24}, {190, 8, 206, 24},
                                                     {208, 9, 230, 28}, {237, 16, 247, 26}, {237, 4, 247, 14}};

// The small form's buttons once slid open, from the layout's base pair (c, d).
struct BasePair {
  int C, D;
};
constexpr BasePair kNormalBase = {190, 237}, kMirroredBase = {56, 103};
// Where the open-disc button starts in either layout.
constexpr int kOpenDiscLeftNormal = 169, kOpenDiscLeftMirrored = 35;

inline void SlidButtonRects(bool Mirrored, Rect (&Out)[kButtonCount]) {
  const BasePair b = Mirrored ? kMirroredBase : kNormalBase;
  Out[kOptions] = {b.D - 90, 8, b.D - 74, 24};
  Out[kOpenDisc] = {Mirrored ? kOpenDiscLeftMirrored : kOpenDiscLeftNormal, 8, b.D - 52, 24};
  Out[kHelp] = {b.C, 8, b.C + 16, 24};
  Out[kEject] = {b.D - 29, 9, b.D - 13, 25};
  Out[kMini] = {b.D, 16, b.D + 10, 26};
  Out[kHide] = {b.D, 4, b.D + 10, 14};
}

// Texts and hot areas (client coordinates).
constexpr Rect kSmallTextRect = {93, 36, 165, 63}, kFullTextRect = {4, 106, 115, 124};
constexpr Rect kLinkClickRect = {8, 134, 46, 143}, kLinkHoverRect = {6, 127, 63, 147};
// The small form's tab above its label, and the bar its buttons sit on once open.
constexpr Rect kSmallTabRect = {116, 1, 144, 33}, kSmallLabelRect = {94, 36, 166, 63};
constexpr Rect kSmallBarNormal = {141, 6, 251, 30}, kSmallBarMirrored = {6, 6, 116, 30};
// Where the busy animation plays (75 x 78) in either form.
constexpr int kAnimationWidth = 75, kAnimationHeight = 78;
constexpr int kFullAnimationX = 4, kFullAnimationY = 24, kSmallAnimationX = 116, kSmallAnimationY = 2;

// The application's icons: the main one and the notification-area one.
constexpr uint16_t kMainIcon = 128, kTrayIcon = 214;

}  // namespace skin
