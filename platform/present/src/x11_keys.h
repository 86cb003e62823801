// X key symbols as the virtual keys of input routing.
#pragma once
#include <X11/X.h>

#include "window_ui.h"

namespace present {

// The virtual key of a key symbol; 0 for a key the layer has no name for.
UINT VirtualKeyOf(KeySym Symbol);

}  // namespace present
