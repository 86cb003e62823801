// DrawText: text laid out in a rectangle, measured or drawn.
#include <cstring>
#include "gdi/text_api.h"
#include "text_layout.h"
#include "text_run.h"

using namespace gdi;

int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  // A count of -1 means a terminated string and lower values are refused. Null text is accepted
  // only with a count of 0.
  if (!lprc || cchText < -1 || (cchText != 0 && !lpchText)) return 0;
  size_t length = cchText == -1 ? strlen(lpchText) : size_t(cchText);
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return 0;
  auto font = CurrentFont(*dc);
  if (!font) return 0;
  if (length == 0) {
    // Measuring empty text collapses the rectangle onto its top left corner.
    if (format & DT_CALCRECT) lprc->right = lprc->left, lprc->bottom = lprc->top;
    return 0;
  }
  RECT rect = *lprc;
  std::vector<TextLine> lines = LayOutText(*font, std::string_view(lpchText, length), format, rect.right - rect.left);
  TEXTMETRICA metrics = font->Metrics();
  int lineHeight = metrics.tmHeight + ((format & DT_EXTERNALLEADING) ? metrics.tmExternalLeading : 0);
  int height = lineHeight * int(lines.size());
  // Measuring finishes before a Painter is made, so it does not depend on the DC being ready to
  // draw. Left and top stay fixed, and the width becomes that of the widest line.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const TextLine& line : lines) widest = std::max(widest, line.width);
    lprc->right = lprc->left + widest;
    lprc->bottom = lprc->top + height;
    return height;
  }

  int top = rect.top;
  // Vertical placement applies to single lines only, and centring wins over bottom. A line of 20
  // in a rectangle from 0 to 100 starts at 40.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      top = rect.top + (rect.bottom - rect.top - lineHeight) / 2;
    else if (format & DT_BOTTOM)
      top = rect.bottom - lineHeight;
  }
  Painter painter(*dc);
  if (!painter.Ready()) return 0;
  POINT clipTopLeft = painter.ToSurface(rect.left, rect.top), clipBottomRight = painter.ToSurface(rect.right, rect.bottom);
  std::optional<RECT> clip;
  // The run's clip is in surface coordinates, so both corners are converted, just as the text
  // origin is below.
  if (!(format & DT_NOCLIP)) clip = RECT{clipTopLeft.x, clipTopLeft.y, clipBottomRight.x, clipBottomRight.y};
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    int y = top + int(i) * lineHeight;
    // An edit control shows no line that would be cut at the bottom.
    if ((format & DT_EDITCONTROL) && i > 0 && y + lineHeight > rect.bottom) break;
    int x = rect.left;
    if (format & DT_CENTER)
      x = rect.left + (rect.right - rect.left - line.width) / 2;
    else if (format & DT_RIGHT)
      x = rect.right - line.width;
    // The run only points into the line's text and advances, so `lines` must outlive the drawing.
    TextRun run{line.text.data(), line.text.size()};
    run.advances = line.advances.data();
    run.clip = clip;
    run.cellBackground = dc->state.bkMode == OPAQUE;
    run.underlinedCharacter = line.underlined;
    DrawTextRun(painter, *dc, *font, painter.ToSurface(x, y), run);
  }
  // For a centred or bottom line the result reaches from the rectangle's top to the text's lower
  // edge: the line of 20 placed at 40 gives 60.
  return (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? top - rect.top + height : height;
}
