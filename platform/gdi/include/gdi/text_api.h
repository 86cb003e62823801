// Fonts and text. A font is matched by its face name among the machine's fonts (a face that is
// not there gives the nearest of its kind: fixed pitch, serif or sans serif) and drawn in one
// colour without smoothing. Text is in the Western ANSI code page.
#pragma once
#include "gdi/gdi_types.h"

WINGDIAPI HFONT CreateFontIndirectA(const LOGFONTA* lplf);
WINGDIAPI HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                            DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision,
                            DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);
WINGDIAPI BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm);
// The face the DC's font was matched to.
WINGDIAPI int GetTextFaceA(HDC hdc, int c, LPSTR lpName);
WINGDIAPI BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);

typedef intptr_t LPARAM;  // as the window layer has it
#define TRUETYPE_FONTTYPE 0x0004
// Called once a family; answers 0 to stop the enumeration.
typedef int (*FONTENUMPROCA)(const LOGFONTA* lpelfe, const TEXTMETRICA* lpntme, DWORD FontType, LPARAM lParam);
// The machine's font families (lpLogfont's face: that family alone; empty: every one), each as a
// logical font with its pitch (FIXED_PITCH | FF_MODERN for fixed-pitch faces, else
// VARIABLE_PITCH) in ANSI_CHARSET, in the order of their names. Answers the last call's answer.
WINGDIAPI int EnumFontFamiliesExA(HDC hdc, const LOGFONTA* lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam,
                                  DWORD dwFlags);

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
WINGDIAPI UINT SetTextAlign(HDC hdc, UINT align);
WINGDIAPI UINT GetTextAlign(HDC hdc);

#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
WINGDIAPI BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);
// lpDx: each character's advance, or null for the font's.
WINGDIAPI BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c,
                           const INT* lpDx);

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_INTERNAL 0x00001000
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_MODIFYSTRING 0x00010000
#define DT_RTLREADING 0x00020000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_NOFULLWIDTHCHARBREAK 0x00080000
#define DT_HIDEPREFIX 0x00100000
#define DT_PREFIXONLY 0x00200000
// Lines broken at "\r\n", "\n" or "\r" (unless DT_SINGLELINE) and, with DT_WORDBREAK, between
// words (inside a word too long for the line under DT_EDITCONTROL); "&x" underlines x unless
// DT_NOPREFIX; DT_VCENTER and DT_BOTTOM only with DT_SINGLELINE. The path and word ellipses cut
// at the end as DT_END_ELLIPSIS does, and the text is never modified. DT_CALCRECT measures into
// lprc without drawing. Answers the text's height, 0 on failure.
WINGDIAPI int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format);
