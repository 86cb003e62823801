// The recorder runtime binding is not written yet: the session's call finds no library. The
// binding replaces this file; a second definition fails to link.
#include "disc/recorder_helper.h"

namespace disc {

bool LoadRecorderHelper() { return false; }
void ReleaseRecorderHelper() {}

}  // namespace disc
