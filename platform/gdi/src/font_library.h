// Fonts: a logical font matched to one of the machine's font files through fontconfig, set to
// its pixel size with FreeType, and its glyphs rendered in one bit a pixel. Fontconfig and
// FreeType are shut down when the process exits.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include "gdi/gdi_types.h"

typedef struct FT_FaceRec_* FT_Face;

namespace gdi {

struct Glyph {
  int advance = 0;             // pixels to the next glyph's origin
  int left = 0, top = 0;       // bitmap's top-left from the origin on the baseline (top upwards)
  int width = 0, rows = 0;
  std::vector<uint8_t> bits;   // one byte a pixel, 1 inked
};

class FontInstance {
 public:
  FontInstance(FT_Face face, const LOGFONTA& log);
  ~FontInstance();
  FontInstance(const FontInstance&) = delete;
  FontInstance& operator=(const FontInstance&) = delete;

  const Glyph& GlyphOf(uint32_t codepoint);
  // A byte of ANSI text (the Western code page) as a character.
  static uint32_t CharacterOf(unsigned char byte);
  int Advance(unsigned char byte) { return GlyphOf(CharacterOf(byte)).advance; }
  int Width(const char* text, size_t length);

  TEXTMETRICA Metrics() const { return metrics_; }
  const std::string& FaceName() const { return faceName_; }
  int Ascent() const { return metrics_.tmAscent; }
  int Height() const { return metrics_.tmHeight; }
  bool Underlined() const { return metrics_.tmUnderlined; }
  bool StruckOut() const { return metrics_.tmStruckOut; }
  // Rows below (underline) and above (strikeout) the baseline, and their thickness.
  int UnderlineOffset() const { return underlineOffset_; }
  int StrikeoutOffset() const { return strikeoutOffset_; }
  int LineThickness() const { return lineThickness_; }

 private:
  FT_Face face_;
  bool syntheticBold_ = false, syntheticItalic_ = false;
  TEXTMETRICA metrics_{};
  std::string faceName_;
  int underlineOffset_ = 1, strikeoutOffset_ = 1, lineThickness_ = 1;
  std::unordered_map<uint32_t, Glyph> glyphs_;
};

class FontLibrary {
 public:
  static FontLibrary& Get();
  // Null only when the machine has no usable font at all.
  std::shared_ptr<FontInstance> Match(const LOGFONTA& log);
  ~FontLibrary();

 private:
  FontLibrary();
  void* library_ = nullptr;  // FT_Library
};

}  // namespace gdi
