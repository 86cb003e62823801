// The dialogs of the options pages that are built beside them: the eject settings of the eject
// page and the notice that a changed switch needs an eject.
#pragma once
#include <mfc/mfc.h>

#include <cstdint>

namespace ui {

// The eject settings dialog on the two words (the rewritable word as its first, the write-once
// word as its second, all groups editable); true when OK stored new values in them.
bool RunEjectSettings(CWnd* Parent, uint32_t* Rewritable, uint32_t* WriteOnce);
// The notice that the changed switches apply once the disc is ejected; true when the user asked
// not to see it again.
bool RunNeedEjectNotice(CWnd* Parent);

}  // namespace ui
