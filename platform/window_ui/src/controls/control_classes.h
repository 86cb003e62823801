// The standard controls' classes, registered when the layer is loaded.
#pragma once

namespace ui {

void RegisterControlClasses();

}  // namespace ui
