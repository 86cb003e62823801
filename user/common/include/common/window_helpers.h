// Window placement helpers of the command programs; each takes the window first.
#pragma once
#include <window_ui.h>
#include <windows.h>

namespace Window {

// Left, top, width and height in the parent's client coordinates (the screen's for a top-level).
RECT ChildRect(HWND W);  // right and bottom hold width and height
POINT Centre(HWND W, BOOL InParent);
BOOL Move(HWND W, int X, int Y, int Width, int Height);
BOOL SetPosition(HWND W, int X, int Y);
BOOL SetSize(HWND W, int Width, int Height);
// Of the desktop when W is null.
SIZE ClientSize(HWND W);
BOOL GrowByClient(HWND W, int Width, int Height);
BOOL ShowItem(HWND Dialog, int Id, BOOL Show);
BOOL Topmost(HWND W, BOOL On);
BOOL Fill(HWND W, HDC Dc, int X, int Y, int Width, int Height, HBRUSH Brush);
BOOL Invalidate(HWND W, const RECT* Part);
BOOL Activate(HWND W);
// Fits X, Y, Width, Height into the client area of Within (the desktop when null).
void Clamp(HWND Within, int* X, int* Y, int* Width, int* Height);
BOOL CentreOnDesktop(HWND W);
BOOL CentreAt(HWND W, POINT Centre);
BOOL CentreOver(HWND W, HWND Over);
BOOL EnableItem(HWND Dialog, int Id, BOOL Enable);
BOOL CheckItem(HWND Dialog, int Id, BOOL Check);

}  // namespace Window

// A "?" in a title stands for the drive letter; " - " and the product's full name follow when
// it is known.
void TitleWithDrive(HWND W, char Letter, LPCSTR ProductName);
