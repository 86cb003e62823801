/*
 * Formats a line in the manner of printf and writes it to the log set last; without a log it is
 * dropped, and text beyond kLogLineLimit - 1 characters is cut.
 */
#include "disc/app_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace disc {
namespace {

std::atomic<LogFile*> gAppLog{nullptr};

}  // namespace

void SetAppLog(LogFile* Log) { gAppLog = Log; }

bool AppLogging() { return gAppLog.load() != nullptr; }

void AppLogLine(int Level, const char* Format, ...) {
  LogFile* log = gAppLog.load();
  if (!log) return;
  char text[kLogLineLimit];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  log->Write(text, Level);
}

}  // namespace disc
