// What the script interpreter does to a line before it dispatches it: "%" expansion and the
// split into words.
#pragma once
#include <string>
#include <vector>

namespace console {

enum class Expansion { Unchanged, Expanded, TooLong, Unbalanced };

// "%%" gives "%", "%" and a digit the script parameter of that number (Parameters[0] is the
// script; the empty text when there is none), "%NAME%" the variable's value. A result over the
// line limit is TooLong; a "%" with no closing one is Unbalanced.
Expansion ExpandLine(const std::string& Line, const std::vector<std::string>& Parameters, std::string* Out);

// Splits at blanks; double quotes group blanks into a word and are removed, two quotes in a
// row give one quote. False when there are more words than a command takes.
bool SplitWords(const std::string& Line, std::vector<std::string>* Words);

// Words as a handler takes them; valid while Words lives.
std::vector<char*> WordPointers(std::vector<std::string>& Words);

}  // namespace console
