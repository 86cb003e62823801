/*
 * Turns a logical font description into a sized FreeType face, and serves its metrics and one-bit
 * glyphs. FontLibrary::Match lets fontconfig choose a file, opens it and passes the face to a
 * FontInstance, which owns it from then on. The instance settles its pixel size and metrics once,
 * when constructed, and renders glyphs as they are first asked for, keeping them in a cache. A
 * flag shared by both classes tells instances that outlive the library not to free their face.
 */
#include "font_library.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <shared/western_code_page.h>
#include <strings.h>
#include <algorithm>
#include <cmath>

namespace gdi {
namespace {

// Set false when the library shuts down at exit: a font let go after that has nothing to free.
bool libraryAlive = false;

// lfHeight 0: the cell height of the system's default font.
constexpr int kDefaultCellHeight = 16;
// Larger than any text drawn; a bad height from outside stops here.
constexpr int kMaxPixelSize = 1024;

// Faces the programs name that the machine does not carry, by their kind.
struct FaceKind {
  const char* face;
  const char* generic;
};
constexpr FaceKind kKnownFaces[] = {
    {"Courier", "monospace"},   {"Courier New", "monospace"},    {"Terminal", "monospace"},
    {"Fixedsys", "monospace"},  {"Lucida Console", "monospace"}, {"Times New Roman", "serif"},
    {"Times", "serif"},         {"MS Serif", "serif"},
};

// A known face name decides first, without regard to case, so "Courier" is monospace even if the
// family bits say roman. Otherwise the low two bits give the pitch and the high four the family.
const char* GenericFamily(const LOGFONTA& log) {
  for (const FaceKind& known : kKnownFaces)
    if (strcasecmp(known.face, log.lfFaceName) == 0) return known.generic;
  BYTE pitch = log.lfPitchAndFamily & 0x03, family = log.lfPitchAndFamily & 0xF0;
  if (pitch == FIXED_PITCH || family == FF_MODERN) return "monospace";
  if (family == FF_ROMAN) return "serif";
  return "sans-serif";
}

// Converts font design units to whole pixels: 1000 units at 16 pixels per em of 2000 units make 8.
int Scaled(double units, double pixelsPerEm, double unitsPerEm) {
  return int(std::lround(units * pixelsPerEm / unitsPerEm));
}

}  // namespace

FontLibrary& FontLibrary::Get() {
  static FontLibrary library;
  return library;
}

FontLibrary::FontLibrary() {
  FT_Library library = nullptr;
  // If FreeType fails to start, library_ stays null and Match returns null for any font.
  if (FT_Init_FreeType(&library) == 0) library_ = library;
  FcInit();
  libraryAlive = true;
}

FontLibrary::~FontLibrary() {
  // Cleared first, because FT_Done_FreeType also frees the faces still open, and an instance
  // destroyed later must not free its face again.
  libraryAlive = false;
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
  FcFini();
}

std::shared_ptr<FontInstance> FontLibrary::Match(const LOGFONTA& log) {
  if (!library_) return nullptr;
  // Works on a copy so that the face name can be forced to end within its array before it is read
  // as a string.
  LOGFONTA named = log;
  named.lfFaceName[LF_FACESIZE - 1] = 0;
  FcPattern* pattern = FcPatternCreate();
  // Fontconfig prefers families in the order added, so the requested name goes in before the
  // generic fallback.
  if (named.lfFaceName[0]) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(named.lfFaceName));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(GenericFamily(named)));
  // Weight 0 means no preference and becomes normal; others are held to 1 to 1000 before
  // conversion to fontconfig's own scale.
  int weight = named.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<int>(named.lfWeight, 1, 1000);
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, named.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions have to be applied to the pattern before FcFontMatch.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  FT_Face face = nullptr;
  // The file name belongs to the match, so the face is opened before the match is destroyed.
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (FT_New_Face(static_cast<FT_Library>(library_), reinterpret_cast<const char*>(file), index, &face) != 0)
      face = nullptr;
  }
  FcPatternDestroy(match);
  if (!face) return nullptr;
  return std::make_shared<FontInstance>(face, named);
}

FontInstance::FontInstance(FT_Face face, const LOGFONTA& log) : face_(face) {
  faceName_ = face->family_name ? face->family_name : "";
  bool faceBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  bool faceItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  // Bold and slant are imitated only when they were asked for and the matched face lacks them.
  syntheticBold_ = log.lfWeight >= 600 && !faceBold;
  syntheticItalic_ = log.lfItalic && !faceItalic;

  double units = face->units_per_EM ? face->units_per_EM : 2048;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  double winAscent = os2 && os2->usWinAscent ? os2->usWinAscent : face->ascender;
  // FreeType gives the descender as a negative number below the baseline, so it is negated to a
  // positive depth.
  double winDescent = os2 && os2->usWinDescent ? os2->usWinDescent : -face->descender;
  // Keeps the division below from meeting a zero or negative cell height.
  if (winAscent + winDescent <= 0) winAscent = units;
  // A positive height is the cell (ascent and descent), a negative one the character (em).
  double em = log.lfHeight < 0 ? -double(log.lfHeight)
                               : (log.lfHeight ? log.lfHeight : kDefaultCellHeight) * units / (winAscent + winDescent);
  // With 2048 units per em and a cell of 2400, height 16 gives 13.65 and so 14 pixels, while
  // height -16 gives 16 directly. The rounded size replaces `em`, so the metrics describe the size
  // really set.
  int pixels = std::clamp(int(std::lround(em)), 1, kMaxPixelSize);
  em = pixels;

  int naturalAverage = os2 && os2->xAvgCharWidth > 0 ? Scaled(os2->xAvgCharWidth, em, units) : pixels / 2;
  naturalAverage = std::max(naturalAverage, 1);
  int width = std::clamp<int>(log.lfWidth, 0, kMaxPixelSize);
  // A requested width stretches only the horizontal size: at 20 pixels with a natural average of
  // 10, width 5 gives 10 pixels across. Zero or negative widths keep the natural shape.
  int pixelsAcross = width ? std::max(1, int(std::lround(double(pixels) * width / naturalAverage))) : pixels;
  FT_Set_Pixel_Sizes(face, FT_UInt(pixelsAcross), FT_UInt(pixels));

  TEXTMETRICA& m = metrics_;
  m.tmAscent = Scaled(winAscent, em, units);
  m.tmDescent = Scaled(winDescent, em, units);
  m.tmHeight = m.tmAscent + m.tmDescent;
  m.tmInternalLeading = std::max(0, int(m.tmHeight - pixels));
  double lineGap = face->height - (face->ascender - face->descender);
  // The line gap is reduced by whatever the cell already adds beyond ascender and descender. With
  // a gap of 100, a cell of 2350 and 2300 between them, 50 units remain; a negative rest becomes
  // 0.
  double extra = lineGap - ((winAscent + winDescent) - (face->ascender - face->descender));
  m.tmExternalLeading = std::max(0, Scaled(extra, em, units));
  m.tmAveCharWidth = width ? width : naturalAverage;
  // Uses the horizontal size, which differs from `em` when a width was requested.
  m.tmMaxCharWidth = std::max(1, Scaled(face->max_advance_width, em * pixelsAcross / pixels, units));
  m.tmWeight = syntheticBold_ || faceBold ? FW_BOLD : FW_NORMAL;
  m.tmOverhang = 0;
  m.tmDigitizedAspectX = m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFF;
  m.tmDefaultChar = '?';
  m.tmBreakChar = ' ';
  m.tmItalic = log.lfItalic ? 1 : 0;
  m.tmUnderlined = log.lfUnderline ? 1 : 0;
  m.tmStruckOut = log.lfStrikeOut ? 1 : 0;
  // Bit 0 (TMPF_FIXED_PITCH) set means a variable pitch, as readers of the metrics expect.
  m.tmPitchAndFamily = FT_IS_FIXED_WIDTH(face) ? 0 : 1;
  m.tmCharSet = log.lfCharSet;

  lineThickness_ = std::max(1, Scaled(face->underline_thickness, em, units));
  // The font's position is negative below the baseline; negated, it becomes rows downwards, and at
  // least 1 keeps the line off the baseline.
  underlineOffset_ = std::max(1, Scaled(-face->underline_position, em, units));
  strikeoutOffset_ = os2 && os2->yStrikeoutPosition > 0 ? Scaled(os2->yStrikeoutPosition, em, units)
                                                        : std::max(1, int(m.tmAscent / 3));
}

FontInstance::~FontInstance() {
  if (libraryAlive) FT_Done_Face(face_);
}

uint32_t FontInstance::CharacterOf(unsigned char byte) { return Windows1252Character(byte); }

const Glyph& FontInstance::GlyphOf(uint32_t codepoint) {
  auto found = glyphs_.find(codepoint);
  if (found != glyphs_.end()) return found->second;
  // The entry goes into the cache before loading, with the average width as its advance. A glyph
  // that fails to load is therefore kept blank and not tried again. References to map elements
  // survive later insertions, so returned glyphs stay valid for the instance's life.
  Glyph& glyph = glyphs_[codepoint];
  glyph.advance = metrics_.tmAveCharWidth;
  if (FT_Load_Char(face_, codepoint, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return glyph;
  FT_GlyphSlot slot = face_->glyph;
  // Both effects are applied while the slot still holds the outline, before rendering, and before
  // the advance is read, since emboldening can widen it.
  if (syntheticBold_) FT_GlyphSlot_Embolden(slot);
  if (syntheticItalic_) FT_GlyphSlot_Oblique(slot);
  // Advances come in 64ths of a pixel, and adding 32 rounds to the nearest: 500 gives 532 >> 6,
  // which is 8.
  glyph.advance = int((slot->advance.x + 32) >> 6);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = int(bitmap.width);
  glyph.rows = int(bitmap.rows);
  glyph.bits.resize(size_t(glyph.width) * size_t(glyph.rows));
  int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
  // Unpacks eight pixels a byte, highest bit leftmost, into one byte a pixel: x = 10 reads byte 1
  // of the row, shifted right by 5.
  for (int y = 0; y < glyph.rows; ++y)
    for (int x = 0; x < glyph.width; ++x)
      glyph.bits[size_t(y) * glyph.width + x] = (bitmap.buffer[y * pitch + x / 8] >> (7 - x % 8)) & 1;
  return glyph;
}

int FontInstance::Width(const char* text, size_t length) {
  int width = 0;
  // The cast matters where char is signed: bytes above 0x7F would otherwise be negative. Advances
  // are simply added, with no kerning.
  for (size_t i = 0; i < length; ++i) width += Advance(static_cast<unsigned char>(text[i]));
  return width;
}

}  // namespace gdi
