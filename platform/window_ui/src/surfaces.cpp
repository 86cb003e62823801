// The null presenter's surfaces: each top-level window draws into a 32-bit bitmap of its size;
// a child draws into its top-level window's at its place, clipped to what of it shows.
#include <algorithm>

#include "presenter.h"
#include "ui_state.h"

namespace ui {
namespace {

HBITMAP NewSurfaceBitmap(int Width, int Height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = Width;
  info.bmiHeader.biHeight = -Height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

// The top-level window's surface at its current size (made again when the size changed).
HBITMAP SurfaceOf(HWND Top) {
  const RECT r = ScreenRectOf(Top, false);
  const int width = std::max<LONG>(1, r.right - r.left), height = std::max<LONG>(1, r.bottom - r.top);
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  Surface& s = state.Surfaces[Top];
  if (s.Bitmap && (s.Width != width || s.Height != height)) {
    DeleteObject(s.Bitmap);
    s.Bitmap = nullptr;
  }
  if (!s.Bitmap) s = {NewSurfaceBitmap(width, height), width, height};
  return s.Bitmap;
}

}  // namespace

HDC WindowDC(HWND Window, bool Client, HRGN Clip) {
  if (!IsWindow(Window)) return nullptr;
  const HWND top = TopLevelOf(Window);
  const RECT topRect = ScreenRectOf(top, false);
  const RECT area = ScreenRectOf(Window, Client);
  // What shows: the area within every ancestor's client area; nothing of a hidden window.
  HRGN visible = CreateRectRgnIndirect(&area);
  if (!IsWindowVisible(Window)) SetRectRgn(visible, 0, 0, 0, 0);
  for (HWND up = Window; up != top && up; up = GetParent(up)) {
    const RECT parentClient = ScreenRectOf(GetParent(up), true);
    HRGN within = CreateRectRgnIndirect(&parentClient);
    CombineRgn(visible, visible, within, RGN_AND);
    DeleteObject(within);
  }
  // A child that clips its siblings leaves alone what any visible sibling over it shows, a
  // window that clips its children what they show.
  const LONG style = GetWindowLongA(Window, GWL_STYLE);
  const auto leaveAlone = [&](HWND First) {
    for (HWND w = First; w; w = GetWindow(w, GW_HWNDNEXT)) {
      if (w == Window || !IsWindowVisible(w)) continue;
      const RECT shown = ScreenRectOf(w, false);
      HRGN cut = CreateRectRgnIndirect(&shown);
      CombineRgn(visible, visible, cut, RGN_DIFF);
      DeleteObject(cut);
    }
  };
  if ((style & WS_CHILD) && (style & WS_CLIPSIBLINGS)) leaveAlone(GetWindow(Window, GW_HWNDFIRST));
  if (style & WS_CLIPCHILDREN) leaveAlone(GetWindow(Window, GW_CHILD));
  ClipToWindowRegions(Window, visible);
  if (Clip) {
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(clip, Clip, nullptr, RGN_COPY);
    const RECT client = ScreenRectOf(Window, true);
    OffsetRgn(clip, client.left, client.top);
    CombineRgn(visible, visible, clip, RGN_AND);
    DeleteObject(clip);
  }
  OffsetRgn(visible, -topRect.left, -topRect.top);
  HDC dc = GdiCreateSurfaceDC(SurfaceOf(top), area.left - topRect.left, area.top - topRect.top, visible);
  DeleteObject(visible);
  return dc;
}

void DropSurface(HWND Window) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Surfaces.find(Window);
  if (it == state.Surfaces.end()) return;
  DeleteObject(it->second.Bitmap);
  state.Surfaces.erase(it);
}

}  // namespace ui

WINUSERAPI HDC GetDC(HWND hWnd) { return ui::WindowDC(hWnd, true, nullptr); }
WINUSERAPI HDC GetWindowDC(HWND hWnd) { return ui::WindowDC(hWnd, false, nullptr); }
WINUSERAPI int ReleaseDC(HWND hWnd, HDC hDC) {
  const bool released = hDC && DeleteDC(hDC);
  if (released && hWnd) ui::PresentChanged(hWnd);
  return released ? 1 : 0;
}

WINUSERAPI BOOL WindowUiWritePng(HWND hWnd, LPCSTR path) {
  if (!IsWindowVisible(hWnd) || !path) return FALSE;
  const HWND top = ui::TopLevelOf(hWnd);
  UpdateWindow(top);
  const RECT topRect = ui::ScreenRectOf(top, false), area = ui::ScreenRectOf(hWnd, false);
  const int width = area.right - area.left, height = area.bottom - area.top;
  HBITMAP copy = ui::NewSurfaceBitmap(std::max(width, 1), std::max(height, 1));
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFrom = SelectObject(from, ui::SurfaceOf(top)), oldTo = SelectObject(to, copy);
  BitBlt(to, 0, 0, width, height, from, area.left - topRect.left, area.top - topRect.top, SRCCOPY);
  SelectObject(from, oldFrom);
  SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  const BOOL written = GdiWritePng(copy, path);
  DeleteObject(copy);
  return written;
}
