/*
 * Draws a run by gathering glyph pixels, underlines and strikeout as horizontal spans in one
 * region, then filling the background and that ink in two passes. The pen position moves by each
 * character's advance and finally gives the returned width, which clipping does not change.
 */
#include "text_run.h"

namespace gdi {

int DrawTextRun(Painter& painter, DeviceContext& dc, FontInstance& font, POINT origin, const TextRun& run) {
  int baseline = origin.y + font.Ascent();
  SpanCollector ink;
  int x = origin.x;
  for (size_t i = 0; i < run.length; ++i) {
    const Glyph& glyph = font.GlyphOf(FontInstance::CharacterOf(static_cast<unsigned char>(run.text[i])));
    int advance = run.advances ? run.advances[i] : glyph.advance;
    for (int gy = 0; gy < glyph.rows; ++gy) {
      // Glyph rows are stored without padding, one byte a pixel, and any nonzero byte counts as
      // ink.
      const uint8_t* row = &glyph.bits[size_t(gy) * glyph.width];
      int y = baseline - glyph.top + gy;
      for (int gx = 0; gx < glyph.width;) {
        if (!row[gx]) {
          ++gx;
          continue;
        }
        // Neighbouring inked pixels become one span with an exclusive right end: columns 2 to 4
        // give 2, 5.
        int start = gx;
        while (gx < glyph.width && row[gx]) ++gx;
        ink.Add(y, x + glyph.left + start, x + glyph.left + gx);
      }
    }
    if (i == run.underlinedCharacter)
      for (int t = 0; t < font.LineThickness(); ++t) ink.Add(baseline + font.UnderlineOffset() + t, x, x + advance);
    x += advance;
  }
  int width = x - origin.x;
  for (int t = 0; t < font.LineThickness(); ++t) {
    if (font.Underlined()) ink.Add(baseline + font.UnderlineOffset() + t, origin.x, x);
    if (font.StruckOut()) ink.Add(baseline - font.StrikeoutOffset() + t, origin.x, x);
  }

  Region inked = ink.Build();
  Region background;
  if (run.opaque) background = Region(run.opaque->left, run.opaque->top, run.opaque->right, run.opaque->bottom);
  if (run.cellBackground) background.Unite(Region(origin.x, origin.y, x, origin.y + font.Height()));
  if (run.clip) {
    Region clip(run.clip->left, run.clip->top, run.clip->right, run.clip->bottom);
    inked.Intersect(clip);
    background.Intersect(clip);
  }
  // The background must go first, or it would cover the text.
  painter.Fill(background, dc.state.bkColor, kRopPatternCopy);
  painter.Fill(inked, dc.state.textColor, kRopPatternCopy);
  return width;
}

}  // namespace gdi
