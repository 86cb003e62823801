// One line of text drawn into a DC, as TextOut and DrawText draw it.
#pragma once
#include <optional>
#include "font_library.h"
#include "raster.h"

namespace gdi {

struct TextRun {
  const char* text;
  size_t length;
  const INT* advances = nullptr;        // each character's, or null for the font's
  std::optional<RECT> clip = std::nullopt;    // surface coordinates
  std::optional<RECT> opaque = std::nullopt;  // surface coordinates: filled with the background first
  bool cellBackground = false;          // the DC's OPAQUE mode fills the text's cell
  size_t underlinedCharacter = SIZE_MAX;  // one character underlined (a prefix)
};

// Draws with the top-left of the text cell at `origin` (surface coordinates); answers the
// advance of the whole run.
int DrawTextRun(Painter& painter, DeviceContext& dc, FontInstance& font, POINT origin, const TextRun& run);

}  // namespace gdi
