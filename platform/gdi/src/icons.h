// Icons and cursors behind their handles.
#pragma once
#include <memory>
#include "objects.h"

namespace gdi {

struct Icon {
  std::shared_ptr<Bitmap> mask;   // monochrome: white keeps what is under the icon
  std::shared_ptr<Bitmap> color;  // mixed in by exclusive or where the mask is white
  POINT hotspot{0, 0};
  bool isIcon = true;
  bool system = false;  // shared, never destroyed
};

HICON AddIcon(std::shared_ptr<Icon> icon);
std::shared_ptr<Icon> FindIcon(HICON handle);

}  // namespace gdi
