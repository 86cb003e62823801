// "%" expansion and the split of a line into words.
#include "script_line.h"

#include <cctype>

#include "console.h"

namespace console {

Expansion ExpandLine(const std::string& Line, const std::vector<std::string>& Parameters, std::string* Out) {
  std::string out;
  bool expanded = false;
  for (size_t i = 0; i < Line.size(); ++i) {
    if (Line[i] != '%') {
      out += Line[i];
      continue;
    }
    expanded = true;
    const char next = i + 1 < Line.size() ? Line[i + 1] : '\0';
    if (next == '%') {
      out += '%';
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(next))) {
      const size_t index = static_cast<size_t>(next - '0');
      if (index < Parameters.size()) out += Parameters[index];
      ++i;
    } else {
      const size_t close = Line.find('%', i + 1);
      if (close == std::string::npos) return Expansion::Unbalanced;
      out += ConGetVar(Line.substr(i + 1, close - i - 1).c_str());
      i = close;
    }
    if (out.size() > kMaxLineLength) return Expansion::TooLong;
  }
  *Out = out;
  return expanded ? Expansion::Expanded : Expansion::Unchanged;
}

bool SplitWords(const std::string& Line, std::vector<std::string>* Words) {
  Words->clear();
  size_t i = 0;
  const auto blank = [&](size_t at) { return Line[at] == ' ' || Line[at] == '\t'; };
  while (i < Line.size()) {
    while (i < Line.size() && blank(i)) ++i;
    if (i == Line.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < Line.size() && (quoted || !blank(i)); ++i) {
      if (Line[i] != '"') {
        word += Line[i];
      } else if (i + 1 < Line.size() && Line[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    }
    if (Words->size() == static_cast<size_t>(kMaxWords)) return false;
    Words->push_back(word);
  }
  return true;
}

std::vector<char*> WordPointers(std::vector<std::string>& Words) {
  std::vector<char*> pointers;
  for (std::string& w : Words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace console
