// Choosing the presenter: ZEV_PRESENTER=x11 loads the X11 presenter library from the folder this
// library was loaded from; anything else, or a presenter that cannot start, leaves the null
// presenter (the surfaces alone). The choice is made once, when the first window is drawn.
#include "presenter.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui_state.h"
#include "window_ui/presenter_api.h"

namespace ui {
namespace {

constexpr char kVariable[] = "ZEV_PRESENTER";
struct PresenterChoice {
  const char* Name;
  const char* Library;  // null: the null presenter
};
const PresenterChoice kPresenters[] = {{"null", nullptr}, {"x11", "x11_presenter.dll"}};

// The folder of this library, where the presenter libraries are built and installed beside it.
std::string OwnFolder() {
  Dl_info info = {};
  if (!dladdr(reinterpret_cast<void*>(&PresentChanged), &info) || !info.dli_fname) return ".";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

const WINDOW_UI_PRESENTER* Load(const char* Library) {
  const std::string path = OwnFolder() + "/" + Library;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "presenter: cannot load %s (%s); windows stay in memory\n", path.c_str(), dlerror());
    return nullptr;
  }
  auto start = reinterpret_cast<WINDOW_UI_PRESENTER_START>(dlsym(module, WINDOW_UI_PRESENTER_START_NAME));
  const WINDOW_UI_PRESENTER* presenter = start ? start() : nullptr;
  // The library stays loaded: its thread may run until Stop at exit.
  if (presenter && presenter->Stop) std::atexit([] {
    if (const WINDOW_UI_PRESENTER* p = ActivePresenter()) p->Stop();
  });
  return presenter;
}

const WINDOW_UI_PRESENTER* Choose() {
  const char* wanted = std::getenv(kVariable);
  if (!wanted || !*wanted) return nullptr;
  for (const PresenterChoice& c : kPresenters)
    if (std::strcmp(c.Name, wanted) == 0) return c.Library ? Load(c.Library) : nullptr;
  std::fprintf(stderr, "presenter: %s=%s is no presenter (null, x11); windows stay in memory\n", kVariable, wanted);
  return nullptr;
}

}  // namespace

const WINDOW_UI_PRESENTER* ActivePresenter() {
  static const WINDOW_UI_PRESENTER* presenter = Choose();
  return presenter;
}

void PresentChanged(HWND Window) {
  const WINDOW_UI_PRESENTER* presenter = ActivePresenter();
  if (!presenter) return;
  const HWND top = TopLevelOf(Window);
  if (top) presenter->WindowChanged(top);
}

}  // namespace ui

WINUSERAPI BOOL WindowUiTakePicture(HWND hWnd, WINDOW_UI_PICTURE* Picture, DWORD* Pixels, DWORD Capacity) {
  if (!Picture || !IsWindow(hWnd) || ui::TopLevelOf(hWnd) != hWnd) return FALSE;
  *Picture = {};
  Picture->Screen = ui::ScreenRectOf(hWnd, false);
  Picture->Shown = IsWindowVisible(hWnd);
  const long width = Picture->Screen.right - Picture->Screen.left, height = Picture->Screen.bottom - Picture->Screen.top;
  if (!Pixels || width <= 0 || height <= 0 || static_cast<unsigned long>(width * height) > Capacity) return TRUE;
  ui::UiState& state = ui::Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  auto it = state.Surfaces.find(hWnd);
  if (it == state.Surfaces.end() || it->second.Width != width || it->second.Height != height) return TRUE;
  BITMAP b = {};
  if (!GetObjectA(it->second.Bitmap, sizeof b, &b) || !b.bmBits) return TRUE;
  for (long row = 0; row < height; ++row)
    std::memcpy(Pixels + row * width, static_cast<const uint8_t*>(b.bmBits) + row * b.bmWidthBytes, width * 4);
  Picture->Drawn = TRUE;
  return TRUE;
}
