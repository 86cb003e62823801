// Fonts, their metrics and extents, and TextOut / ExtTextOut.
#include <cstring>
#include "gdi/text_api.h"
#include "dc.h"
#include "text_run.h"

using namespace gdi;

HFONT CreateFontIndirectA(const LOGFONTA* lplf) {
  if (!lplf) return nullptr;
  Guard guard(Lock());
  auto font = std::make_shared<Font>();
  font->log = *lplf;
  // A caller's name may fill the whole array without a terminator; the last byte is forced to zero
  // so that later reads stop.
  font->log.lfFaceName[LF_FACESIZE - 1] = 0;
  return AddObject(std::move(font));
}

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  // Starting from zeros leaves the name empty when none is given, and terminated when strncpy cuts
  // a long one.
  LOGFONTA log{};
  log.lfHeight = cHeight;
  log.lfWidth = cWidth;
  log.lfEscapement = cEscapement;
  log.lfOrientation = cOrientation;
  log.lfWeight = cWeight;
  // Compared with zero before narrowing: a flag of 256 would become 0 as a plain BYTE.
  log.lfItalic = BYTE(bItalic != 0);
  log.lfUnderline = BYTE(bUnderline != 0);
  log.lfStrikeOut = BYTE(bStrikeOut != 0);
  log.lfCharSet = BYTE(iCharSet);
  log.lfOutPrecision = BYTE(iOutPrecision);
  log.lfClipPrecision = BYTE(iClipPrecision);
  log.lfQuality = BYTE(iQuality);
  log.lfPitchAndFamily = BYTE(iPitchAndFamily);
  if (pszFaceName) strncpy(log.lfFaceName, pszFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&log);
}

namespace {

// Runs `use` with the DC and its font; FALSE when either is missing.
template <typename F>
BOOL WithFont(HDC hdc, F use) {
  // The lock stays held while the callback runs, so the DC and font it is given do not change
  // under it.
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return FALSE;
  auto font = CurrentFont(*dc);
  if (!font) return FALSE;
  return use(*dc, *font);
}

}  // namespace

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
  if (!lptm) return FALSE;
  return WithFont(hdc, [&](DeviceContext&, FontInstance& font) {
    *lptm = font.Metrics();
    return TRUE;
  });
}

int GetTextFaceA(HDC hdc, int c, LPSTR lpName) {
  int copied = 0;
  WithFont(hdc, [&](DeviceContext&, FontInstance& font) {
    const std::string& name = font.FaceName();
    if (!lpName) {
      // The size query counts the terminator and the copy below does not: for a face named Arial,
      // a null buffer gives 6, while c of 4 stores Ari and gives 3.
      copied = int(name.size()) + 1;
    } else if (c > 0) {
      copied = std::min<int>(c - 1, int(name.size()));
      memcpy(lpName, name.data(), size_t(copied));
      lpName[copied] = 0;
    }
    return TRUE;
  });
  return copied;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
  // A null string is accepted when the count is 0.
  if (!psizl || c < 0 || (c > 0 && !lpString)) return FALSE;
  return WithFont(hdc, [&](DeviceContext&, FontInstance& font) {
    *psizl = SIZE{font.Width(lpString, size_t(c)), font.Height()};
    return TRUE;
  });
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c, const INT* lpDx) {
  if (c > 0 && !lpString) return FALSE;
  return WithFont(hdc, [&](DeviceContext& dc, FontInstance& font) {
    Painter painter(dc);
    if (!painter.Ready()) return FALSE;
    TextRun run{lpString, c};
    run.advances = lpDx;
    if (lprect && (options & (ETO_OPAQUE | ETO_CLIPPED))) {
      POINT a = painter.ToSurface(lprect->left, lprect->top), b = painter.ToSurface(lprect->right, lprect->bottom);
      RECT r{a.x, a.y, b.x, b.y};
      if (options & ETO_OPAQUE) run.opaque = r;
      if (options & ETO_CLIPPED) run.clip = r;
    }
    run.cellBackground = dc.state.bkMode == OPAQUE;
    UINT align = dc.state.textAlign;
    bool updateCurrent = align & TA_UPDATECP;
    // With TA_UPDATECP the text starts at the current position, and x and y are ignored.
    POINT start = updateCurrent ? dc.state.position : POINT{x, y};
    // The caller's advances replace the font's widths, so alignment follows the real spacing:
    // advances 8, 8 and 10 make 26.
    int width = run.advances ? 0 : font.Width(lpString, c);
    if (run.advances)
      for (UINT i = 0; i < c; ++i) width += run.advances[i];
    POINT origin = painter.ToSurface(start.x, start.y);
    // TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of TA_BOTTOM, so the wider
    // value is compared in full and tested first. A width of 26 centred on 100 starts at 87.
    if ((align & TA_CENTER) == TA_CENTER)
      origin.x -= width / 2;
    else if (align & TA_RIGHT)
      origin.x -= width;
    if ((align & TA_BASELINE) == TA_BASELINE)
      origin.y -= font.Ascent();
    else if (align & TA_BOTTOM)
      origin.y -= font.Height();
    DrawTextRun(painter, dc, font, origin, run);
    // Right-aligned text moves the position left by its width, so that the next piece ends where
    // this one began.
    if (updateCurrent) dc.state.position.x += (align & TA_RIGHT) && (align & TA_CENTER) != TA_CENTER ? -width : width;
    return TRUE;
  });
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  // Refused before the conversion, which would turn -1 into a count of over four thousand million.
  if (c < 0) return FALSE;
  return ExtTextOutA(hdc, x, y, 0, nullptr, lpString, UINT(c), nullptr);
}
