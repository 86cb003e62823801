// A command line split into a program's arguments as programs of the machine split it: blanks
// separate words, double quotes group them, backslashes escape a quote only before one.
#pragma once
#include <string>
#include <vector>

namespace win32 {
std::vector<std::string> SplitCommandLine(const std::string& Line);
}
