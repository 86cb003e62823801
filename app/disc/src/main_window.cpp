#include "disc/main_window.h"

namespace disc {

HWND FindMainWindow() { return FindWindowA(kMainWindowClass, kMainWindowTitle); }

}  // namespace disc
