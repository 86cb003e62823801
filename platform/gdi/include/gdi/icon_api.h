// Icons and cursors: a monochrome AND mask over a colour image, drawn with the mask method.
#pragma once
#include "gdi/gdi_types.h"

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#endif
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_HAND MAKEINTRESOURCEA(32649)

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003

// The bitmaps are copied; the caller keeps its own.
WINGDIAPI HICON CreateIconIndirect(ICONINFO* piconinfo);
WINGDIAPI HICON CopyIcon(HICON hIcon);
WINGDIAPI BOOL DestroyIcon(HICON hIcon);
WINGDIAPI BOOL DestroyCursor(HCURSOR hCursor);
// Copies of the bitmaps, which the caller deletes.
WINGDIAPI BOOL GetIconInfo(HICON hIcon, ICONINFO* piconinfo);
// cxWidth or cyWidth 0: the icon's own size. No frames of animated cursors (istepIfAniCur),
// no flicker-free brush (hbrFlickerFreeDraw).
WINGDIAPI BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                          HBRUSH hbrFlickerFreeDraw, UINT diFlags);
WINGDIAPI BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
