// One connection to an X display and the X windows that show this process's top-level windows:
// each shown at its screen place, without decoration (the layer draws its own frame), shaped by
// its window region, and its mouse and keyboard handed to input routing. One thread uses it.
#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "window_ui.h"

namespace present {

class X11Display {
 public:
  // Null when the display (DISPLAY) cannot be opened or shows no true colour (said on stderr).
  static std::unique_ptr<X11Display> Open();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  int Connection() const { return ConnectionNumber(Connection_); }
  // Shows the window as it is now drawn; hides its X window when it is hidden, destroys it when gone.
  void Show(HWND TopLevel);
  // Takes the events that came: exposed windows drawn again, input handed to input routing.
  void HandleEvents();
  // The shape the pointer takes over every window of the process (null: none shows).
  void UseCursor(HCURSOR Shape);

 private:
  struct Shown {
    ::Window X = 0;
    RECT Place = {};
    bool Mapped = false;
    std::vector<uint32_t> Pixels;
  };
  explicit X11Display(Display* Connection) : Connection_(Connection) {}
  Shown& Make(HWND TopLevel, const RECT& Place);
  void Destroy(HWND TopLevel);
  void Shape(HWND TopLevel, ::Window X);
  void Put(const Shown& S);
  HWND OwnerOf(::Window X) const;
  void Input(XEvent& Event);

  Display* Connection_;
  std::map<HWND, Shown> Windows;
  std::map<unsigned, Cursor> FontCursors;  // by shape, made as first used
  Cursor Current = None;                   // None: the root window's
};

}  // namespace present
