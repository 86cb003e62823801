// DrawText's layout: a text cut into lines by its line breaks and, when asked, by the width
// available, with prefixes, tabs and ellipses worked out.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "font_library.h"

namespace gdi {

struct TextLine {
  std::string text;
  std::vector<INT> advances;  // one a character
  size_t underlined = SIZE_MAX;
  int width = 0;
};

// format: DrawText's DT_* flags; maxWidth: the rectangle's width.
std::vector<TextLine> LayOutText(FontInstance& font, std::string_view text, UINT format, int maxWidth);

}  // namespace gdi
