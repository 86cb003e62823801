// Sizes of the classic look at 96 dots per inch: fixed, so that the window core can use them
// under its lock without reading the settings.
#pragma once

namespace win32 {

constexpr int kCaption = 18, kBorder = 1, kDialogFrame = 3, kSizingFrame = 4, kEdge = 2, kScrollBar = 16, kIcon = 32,
              kSmallIcon = 16, kMenu = 19;

}  // namespace win32
