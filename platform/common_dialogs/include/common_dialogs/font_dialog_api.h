// The font dialog: a face among the machine's families (cmb1), a style (cmb2: regular, italic,
// bold, bold italic) and a size in points (cmb3), with a sample drawn in the choice. Modal; it
// asks the scripted responder first (kind "dialog", id FORMATDLGORD31, caption "Font").
#pragma once
#include "common_dialogs/api.h"

typedef UINT_PTR (*LPCFHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSEFONTA {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LPLOGFONTA lpLogFont;  // in with CF_INITTOLOGFONTSTRUCT; out: the font chosen
  INT iPointSize;        // out: tenths of a point
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  HINSTANCE hInstance;
  LPSTR lpszStyle;
  WORD nFontType;  // out: SCREEN_FONTTYPE with BOLD_FONTTYPE, ITALIC_FONTTYPE or REGULAR_FONTTYPE
  WORD ___MISSING_ALIGNMENT__;
  INT nSizeMin;  // with CF_LIMITSIZE
  INT nSizeMax;
};
typedef CHOOSEFONTA* LPCHOOSEFONTA;

#define CF_SCREENFONTS 0x00000001
#define CF_INITTOLOGFONTSTRUCT 0x00000040
#define CF_LIMITSIZE 0x00002000
#define CF_FIXEDPITCHONLY 0x00004000
#define BOLD_FONTTYPE 0x0100
#define ITALIC_FONTTYPE 0x0200
#define REGULAR_FONTTYPE 0x0400
#define SCREEN_FONTTYPE 0x2000

// TRUE with *lpLogFont the font chosen; FALSE when cancelled (CommDlgExtendedError 0), or when
// no family fits (CFERR_NOFONTS) or the record is wrong.
WINCOMMDLGAPI BOOL ChooseFontA(LPCHOOSEFONTA lpcf);
