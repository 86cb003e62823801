// The storage library's record of its calls (outside/call_log.h) and its codes for the drive's
// answers.
#pragma once
#include <outside/call_log.h>
#include <outside/drive_commands.h>

namespace kq {
outside::CallLog& Calls();
inline int Recorded(const char* Name, const std::string& Arguments, int Result) {
  return Calls().Recorded(Name, Arguments, Result);
}
// The library's code for a command that did not end well.
int CodeOf(const outside::CommandOutcome& Outcome);
}  // namespace kq
