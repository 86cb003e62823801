// Device contexts and the objects drawn with: memory DCs, selection, stock objects, the DC's
// colours and modes, its origins and saved states.
#pragma once
#include "gdi/gdi_types.h"

#define TRANSPARENT 1
#define OPAQUE 2

// Mixes of a pen or brush with what is drawn on (SetROP2).
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

#define MM_TEXT 1
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define RC_BITBLT 1
#define RC_STRETCHBLT 0x0800

// A DC drawing into a bitmap; hdc is ignored (there is one kind of display). It starts with a
// 1 x 1 monochrome bitmap selected, as compatible bitmaps made from it are monochrome.
WINGDIAPI HDC CreateCompatibleDC(HDC hdc);
WINGDIAPI BOOL DeleteDC(HDC hdc);
// The previous object of that kind; for a region, the clip region's type (SelectClipRgn). A
// bitmap goes only into a memory DC and only into one at a time.
WINGDIAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
WINGDIAPI HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
// A pen, brush or font still selected somewhere goes once the DC lets it go; a selected bitmap is
// refused. Stock objects stay.
WINGDIAPI BOOL DeleteObject(HGDIOBJ ho);
WINGDIAPI HGDIOBJ GetStockObject(int i);
WINGDIAPI DWORD GetObjectType(HGDIOBJ h);
// BITMAP (or DIBSECTION for a DIB section when cb allows), LOGPEN, LOGBRUSH or LOGFONTA; with
// pv null, the size it would write.
WINGDIAPI int GetObjectA(HANDLE h, int c, LPVOID pv);

WINGDIAPI COLORREF SetTextColor(HDC hdc, COLORREF color);
WINGDIAPI COLORREF GetTextColor(HDC hdc);
WINGDIAPI COLORREF SetBkColor(HDC hdc, COLORREF color);
WINGDIAPI COLORREF GetBkColor(HDC hdc);
WINGDIAPI int SetBkMode(HDC hdc, int mode);
WINGDIAPI int GetBkMode(HDC hdc);
WINGDIAPI int SetROP2(HDC hdc, int rop2);
WINGDIAPI int GetROP2(HDC hdc);
WINGDIAPI int SetStretchBltMode(HDC hdc, int mode);
WINGDIAPI int SetPolyFillMode(HDC hdc, int mode);
WINGDIAPI int GetPolyFillMode(HDC hdc);

// Only MM_TEXT: one logical unit is one pixel; other modes are refused (0).
WINGDIAPI int SetMapMode(HDC hdc, int mode);
WINGDIAPI int GetMapMode(HDC hdc);
WINGDIAPI BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
WINGDIAPI BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt);
WINGDIAPI BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
WINGDIAPI BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
WINGDIAPI BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppt);
WINGDIAPI BOOL DPtoLP(HDC hdc, LPPOINT lppt, int c);
WINGDIAPI BOOL LPtoDP(HDC hdc, LPPOINT lppt, int c);
WINGDIAPI int GetDeviceCaps(HDC hdc, int index);

// The level saved (from 1); RestoreDC takes a level or -1 for the last one.
WINGDIAPI int SaveDC(HDC hdc);
WINGDIAPI BOOL RestoreDC(HDC hdc, int nSavedDC);
