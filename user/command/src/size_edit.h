// The preferences dialog's cache size field: digits only, a few of them, typed in by hand.
#pragma once
#include <windows.h>

#ifndef WM_CUT
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#endif

// A size in megabytes of at most this many digits.
constexpr int kSizeDigits = 3;

// The edit takes digits while it holds fewer than kSizeDigits characters, and backspace;
// pasting is refused and cutting only copies.
void KeepToSizeDigits(HWND Edit);
