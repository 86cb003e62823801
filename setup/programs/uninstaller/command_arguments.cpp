/*
 * Turns one command line into a list of arguments in a single pass over its characters, with a
 * limit on length and on number.
 */
#include "command_arguments.h"

std::vector<std::string> SplitArguments(const std::string& Whole, size_t Room) {
  const std::string line = Whole.substr(0, kCommandLineLimit);
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false, started = false;
  const auto finish = [&] {
    if (started && arguments.size() < Room) arguments.push_back(current);
    current.clear();
    started = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Tested before the toggle, in or out of quotes: "a""b" gives a"b, and "" alone gives one
      // quote character.
      if (i + 1 < line.size() && line[i + 1] == '"') {
        current.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
      started = true;
    } else if (c == '\r' || c == '\n') {
      quoted = false;
      finish();
    } else if (!quoted && (c == ' ' || c == '\t')) {
      finish();
    } else {
      current.push_back(c);
      started = true;
    }
  }
  finish();
  return arguments;
}
