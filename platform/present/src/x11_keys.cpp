// Key symbols to virtual keys: letters and digits are their upper-case characters, the rest by table.
#include "x11_keys.h"

#include <X11/keysym.h>

namespace present {
namespace {

// Translates a key symbol in steps: letters, digits and F1 to F12 by arithmetic, then the rest by
// a search of the table. The first match wins, and 0 means that nothing matched. Left and right
// modifiers share one virtual key.
struct KeyName {
  KeySym Symbol;
  UINT Vk;
};
const KeyName kKeys[] = {
    {XK_BackSpace, VK_BACK}, {XK_Tab, VK_TAB},       {XK_ISO_Left_Tab, VK_TAB}, {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN}, {XK_Escape, VK_ESCAPE}, {XK_space, VK_SPACE},      {XK_Delete, VK_DELETE},
    {XK_Insert, VK_INSERT},  {XK_Home, VK_HOME},     {XK_End, VK_END},          {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},      {XK_Left, VK_LEFT},     {XK_Right, VK_RIGHT},      {XK_Up, VK_UP},
    {XK_Down, VK_DOWN},      {XK_Shift_L, VK_SHIFT}, {XK_Shift_R, VK_SHIFT},    {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL}, {XK_Alt_L, VK_MENU}, {XK_Alt_R, VK_MENU},       {XK_Menu, VK_APPS},
    {XK_Pause, VK_PAUSE},    {XK_Print, VK_SNAPSHOT}, {XK_Caps_Lock, VK_CAPITAL},
};

}  // namespace

UINT VirtualKeyOf(KeySym Symbol) {
  // Lower case folds to upper: XK_c is 2 past XK_a and gives 'C'.
  if (Symbol >= XK_a && Symbol <= XK_z) return static_cast<UINT>('A' + (Symbol - XK_a));
  // These symbols have the same values as their ASCII characters and virtual keys.
  if ((Symbol >= XK_A && Symbol <= XK_Z) || (Symbol >= XK_0 && Symbol <= XK_9)) return static_cast<UINT>(Symbol);
  if (Symbol >= XK_F1 && Symbol <= XK_F12) return static_cast<UINT>(VK_F1 + (Symbol - XK_F1));
  for (const KeyName& k : kKeys)
    if (k.Symbol == Symbol) return k.Vk;
  return 0;
}

}  // namespace present
