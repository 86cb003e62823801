// The window CreateEx is making, between the framework's calls and its window procedure.
#pragma once

class CWnd;

namespace mfc {

// Marks the object whose window the thread is about to make (its window's first message
// attaches it); answers the one marked before.
CWnd* SetCreating(CWnd* Wnd);

}  // namespace mfc
