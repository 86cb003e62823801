// The recorder runtime library the application loads by name when its API session starts with
// the load flag: reference-counted binding, true while the library is loaded.
#pragma once

namespace disc {

bool LoadRecorderHelper();
void ReleaseRecorderHelper();

}  // namespace disc
