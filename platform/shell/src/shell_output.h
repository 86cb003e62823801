// What the shell's commands answer on standard output, one line at a time.
#pragma once
#include <string>

namespace shell {

void Say(const std::string& Line);
// Says "error: WHY" and answers false, for a command that failed.
bool Fail(const std::string& Why);
// A text in double quotes, as answers show names and texts.
std::string Quoted(const std::string& Text);

}  // namespace shell
