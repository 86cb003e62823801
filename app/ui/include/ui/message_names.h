// The names the window-message log gives messages: the system's window messages by their usual
// names and the main window's private messages.
#pragma once
#include <windows.h>

namespace ui {

// The name of Message, null when the table has none.
const char* MessageName(UINT Message);

}  // namespace ui
