// A disc that this system wrote and left with a session still to close: found before a drop
// adds to it, and closed first.
#pragma once
#include "disc/jobs/job_window.h"

namespace disc {

// The volume on the disc in Drive is this system's own (or its predecessor's) and its session
// is still to be closed: the rewritable identification, or the write-once one for the media it
// does not apply to.
bool OwnSessionToClose(int Drive);

// Closes that session with the system kept awake, the insertion popups blocked and the drive
// marked as closing in the main window; waits (bounded) for the disc to mount again. False when
// the close failed.
bool CloseOwnSession(int Drive, JobWindow& Jobs);

}  // namespace disc
