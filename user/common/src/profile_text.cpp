/*
 * Walks a profile's text once, line by line, and hands back offsets and a view instead of copies,
 * so the returned Value is valid only while the caller's text lives. The walk first looks for the
 * section header, then tests each key line below it until one passes both the key and the value
 * test.
 */
#include "profile_text.h"

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r'; }

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

bool ContainsNoCase(std::string_view Text, std::string_view Part) {
  if (Part.size() > Text.size()) return false;
  for (size_t at = 0; at + Part.size() <= Text.size(); ++at)
    if (EqualNoCase(Text.substr(at, Part.size()), Part)) return true;
  return false;
}

}  // namespace

bool EqualNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (Lower(A[i]) != Lower(B[i])) return false;
  return true;
}

ProfileSearch SearchProfile(std::string_view Text, std::string_view Section, const char* Key, const char* Filter) {
  ProfileSearch found;
  bool inside = false;
  size_t cursor = 0;
  while (cursor < Text.size()) {
    const size_t begin = cursor;
    const size_t lf = Text.find('\n', begin);
    const size_t end = lf == std::string_view::npos ? Text.size() : lf;
    // Moved on before the line is looked at, so that each continue below still advances.
    cursor = lf == std::string_view::npos ? Text.size() : lf + 1;
    const std::string_view line = Trim(Text.substr(begin, end - begin));
    if (line.empty()) continue;
    if (line.front() == '[') {
      // The next header ends the walk, so a second section of the same name is not searched.
      if (inside) break;
      const size_t close = line.find(']');
      if (close != std::string_view::npos && EqualNoCase(line.substr(1, close - 1), Section)) {
        inside = found.SectionFound = true;
        found.SectionEnd = cursor;
      }
      continue;
    }
    if (!inside) continue;
    // Comment lines move this on but blank lines do not: text added here lands before the
    // section's trailing blank lines.
    found.SectionEnd = cursor;
    if (line.front() == ';') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (Key && !EqualNoCase(key, Key)) continue;
    if (Filter && !ContainsNoCase(value, Filter)) continue;
    found.LineFound = true;
    found.LineBegin = begin;
    found.LineEnd = cursor;
    found.Value = value;
    break;
  }
  return found;
}
