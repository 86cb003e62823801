// Raster-operation blits. A raster operation combines the brush (pattern), the source and the
// destination bit by bit. A monochrome source drawn in colour takes the destination DC's text
// colour for black and its background colour for white; a colour source drawn into a monochrome
// bitmap gives white where it has the source DC's background colour, black elsewhere.
#pragma once
#include "gdi/gdi_types.h"

#define SRCCOPY 0x00CC0020
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
#define PATCOPY 0x00F00021
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

WINGDIAPI BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Nearest pixel; a negative width or height mirrors.
WINGDIAPI BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                          int wSrc, int hSrc, DWORD rop);
WINGDIAPI BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
// Copies (stretched) leaving the source's pixels of crTransparent out.
WINGDIAPI BOOL TransparentBlt(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                              int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, UINT crTransparent);
WINGDIAPI COLORREF GetPixel(HDC hdc, int x, int y);
WINGDIAPI COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
