// The application's one log: the process-wide logging flag that guards every log call, and the
// log the lines go to. The application opens the log at start (with /L) and names it here.
#pragma once
#include "disc/log_file.h"

namespace disc {

// Log may be null: logging is then off.
void SetAppLog(LogFile* Log);
bool AppLogging();
// Writes one line at Level when logging is on.
void AppLogLine(int Level, const char* Format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace disc
