#include "owner_drawn_controls.h"

BOOL RegisterOwnerDrawnControls() { return TRUE; }
