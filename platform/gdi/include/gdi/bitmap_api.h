// Pens, brushes, bitmaps and DIB sections. Colour bitmaps hold 32 bits a pixel, laid out as a
// 32-bit DIB (blue, green, red, unused); monochrome ones are black and white.
#pragma once
#include "gdi/gdi_types.h"

// Dashed and dotted pens draw solid lines; widths are held between 1 and 256.
WINGDIAPI HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
WINGDIAPI HPEN CreatePenIndirect(const LOGPEN* plpen);
WINGDIAPI HBRUSH CreateSolidBrush(COLORREF color);
// BS_SOLID and BS_NULL.
WINGDIAPI HBRUSH CreateBrushIndirect(const LOGBRUSH* plbrush);

// 1 or 32 bits a pixel (one plane); monochrome rows are padded to 16 bits, most significant bit
// first, 1 white. A zero width or height gives a 1 x 1 monochrome bitmap.
WINGDIAPI HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const VOID* lpBits);
// Monochrome when the DC holds a monochrome bitmap, colour otherwise (and for a null DC).
WINGDIAPI HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// 32-bit BI_RGB DIB sections, bottom-up or top-down by the sign of biHeight; the pixels stay
// where *ppvBits points while the bitmap lives.
WINGDIAPI HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits, HANDLE hSection,
                                   DWORD offset);
// Rows as a 32-bit DIB (biBitCount 32); with lpvBits null, fills in the header. Answers the
// number of rows copied, 0 on failure.
WINGDIAPI int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi,
                        UINT usage);
WINGDIAPI int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits,
                        const BITMAPINFO* lpbmi, UINT ColorUse);
WINGDIAPI BOOL GetBitmapDimensionEx(HBITMAP hbit, LPSIZE lpsize);
