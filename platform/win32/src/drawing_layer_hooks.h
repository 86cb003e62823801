// The drawing layer as the window core calls it: never with the window lock held.
#pragma once
#include "win32/drawing_layer.h"

namespace win32 {

// The installed layer; null while windows are headless.
const WIN32_DRAWING_LAYER* DrawingLayer();

}  // namespace win32
