#include "command_line.h"

namespace win32 {

std::vector<std::string> SplitCommandLine(const std::string& Line) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = Line.size();
  for (;;) {
    while (i < n && (Line[i] == ' ' || Line[i] == '\t')) ++i;
    if (i == n) return words;
    std::string word;
    bool quoted = false;
    for (; i < n && (quoted || (Line[i] != ' ' && Line[i] != '\t')); ++i) {
      size_t slashes = 0;
      while (i < n && Line[i] == '\\') ++slashes, ++i;
      if (i < n && Line[i] == '"') {
        // 2n backslashes and a quote: n backslashes and the quote groups; 2n + 1: a quote.
        word.append(slashes / 2, '\\');
        if (slashes % 2) word.push_back('"');
        else quoted = !quoted;
      } else {
        word.append(slashes, '\\');
        if (i == n) break;
        if (!quoted && (Line[i] == ' ' || Line[i] == '\t')) break;
        word.push_back(Line[i]);
      }
    }
    words.push_back(word);
  }
}

}  // namespace win32
