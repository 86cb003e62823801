// The install program's command line: split into arguments as the program's own rules say.
#pragma once
#include <string>
#include <vector>

constexpr size_t kCommandLineLimit = 1000;
constexpr size_t kArgumentLimit = 32;

// Blanks and tabs separate arguments outside quotes; a line break or carriage return ends a
// quoted part and separates; a double quote toggles quoting and is removed, but two in a row
// leave one. At most kArgumentLimit arguments in all (argument 0 included, which the caller
// puts first); the line is cut at kCommandLineLimit characters.
std::vector<std::string> SplitArguments(const std::string& Line, size_t Room);
