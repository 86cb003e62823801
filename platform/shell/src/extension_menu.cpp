/*
 * Builds a popup menu whose command ids are split between the shell and its extensions, and routes
 * a picked id back to the extension that owns it. Adding extensions records an id range for a
 * handler that used ids; describing and showing the menu both look an id up in those ranges and
 * pass the handler its offset within the range. The ids start afresh at each adding, so a menu
 * takes its extensions in one call, before it is described or shown.
 */
#include "extension_menu.h"

#include <algorithm>
#include <cstdio>

#include "shell_output.h"

namespace shell {

ExtensionMenu::ExtensionMenu() : Menu_(CreatePopupMenu()) {}

ExtensionMenu::~ExtensionMenu() {
  for (Range& r : Ranges_) r.Handler->Release();
  DestroyMenu(Menu_);
}

void ExtensionMenu::AddExtensionItems(std::vector<IContextMenu*> Handlers, UINT Position) {
  UINT next = kFirstExtensionCommand;
  for (IContextMenu* handler : Handlers) {
    const int before = GetMenuItemCount(Menu_);
    const HRESULT added = next <= kLastExtensionCommand
                              ? handler->QueryContextMenu(Menu_, Position, next, kLastExtensionCommand, CMF_NORMAL)
                              : E_FAIL;
    // An answer beyond the range given is cut to it: no command outside it is the handler's.
    const UINT used = SUCCEEDED(added) ? HRESULT_CODE(added) : 0;
    // The end is exclusive: with next at 1, an answer of 3 gives ids 1 to 3 and the next handler
    // starts at 4. A failed or zero answer leaves end equal to next, and the handler is released
    // at once.
    const UINT end = std::min<UINT>(next + used, kLastExtensionCommand + 1);
    if (end > next) {
      Ranges_.push_back({handler, next, end});
      next = end;
    } else {
      handler->Release();
    }
    // Later handlers go after the items this one put in.
    const int after = GetMenuItemCount(Menu_);
    if (after > before) Position += UINT(after - before);
  }
}

const ExtensionMenu::Range* ExtensionMenu::RangeOf(UINT Command) const {
  for (const Range& r : Ranges_)
    if (Command >= r.First && Command < r.End) return &r;
  return nullptr;
}

void ExtensionMenu::Describe() const {
  const int count = GetMenuItemCount(Menu_);
  for (int at = 0; at < count; ++at) {
    const UINT state = GetMenuState(Menu_, UINT(at), MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      Say("separator");
      continue;
    }
    const UINT id = GetMenuItemID(Menu_, at);
    char text[260] = "";
    GetMenuStringA(Menu_, UINT(at), text, sizeof text, MF_BYPOSITION);
    std::string line = "item " + std::to_string(id) + " " + Quoted(text);
    if (state & (MF_GRAYED | MF_DISABLED)) line += " grayed";
    if (const Range* r = RangeOf(id)) {
      char help[260] = "";
      if (SUCCEEDED(r->Handler->GetCommandString(id - r->First, GCS_HELPTEXTA, nullptr, help, sizeof help))) {
        // Ends the text even when the handler filled the buffer to its last byte.
        help[sizeof help - 1] = '\0';
        if (help[0]) line += " help=" + Quoted(help);
      }
    }
    Say(line);
  }
}

UINT ExtensionMenu::Show(HWND Owner) {
  RECT at = {};
  GetWindowRect(Owner, &at);
  const UINT picked = static_cast<UINT>(
      TrackPopupMenu(Menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.left + 20, at.top + 40, 0, Owner, nullptr));
  if (!picked) {
    Say("dismissed");
    return 0;
  }
  Say("picked " + std::to_string(picked));
  if (const Range* r = RangeOf(picked)) {
    CMINVOKECOMMANDINFO invoke = {};
    invoke.cbSize = sizeof invoke;
    invoke.hwnd = Owner;
    // The verb is the offset, not the menu id: picking 5 in a range that starts at 4 invokes verb
    // 1.
    invoke.lpVerb = MAKEINTRESOURCEA(picked - r->First);
    invoke.nShow = SW_SHOWNORMAL;
    char answer[16];
    std::snprintf(answer, sizeof answer, "0x%08x", static_cast<unsigned>(r->Handler->InvokeCommand(&invoke)));
    Say(std::string("invoked ") + answer);
  }
  return picked;
}

}  // namespace shell
