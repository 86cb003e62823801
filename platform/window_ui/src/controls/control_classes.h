// The controls' classes, registered when the layer is loaded.
#pragma once

namespace ui {

void RegisterControlClasses();
// The common controls' classes (tab, progress, animation, tooltips).
void RegisterCommonControlClasses();

}  // namespace ui
