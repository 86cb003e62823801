/*
 * Writes each answer line to standard output and flushes it at once, so a piped reader sees it
 * immediately.
 */
#include "shell_output.h"

#include <cstdio>

namespace shell {

void Say(const std::string& Line) {
  std::fputs((Line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool Fail(const std::string& Why) {
  Say("error: " + Why);
  return false;
}

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

}  // namespace shell
