// The list box's side of a combo box's dropped list.
#pragma once
#include "control_support.h"

namespace ui {

// The dropped list shows the combo box's items and tells it, not a parent, what is chosen.
void BindListToCombo(HWND List, HWND Combo, const ItemList& Items);
// The combo box learns the item chosen in its list (Final: by a click, which closes the list).
void ComboListChose(HWND Combo, int Index, bool Final);

}  // namespace ui
