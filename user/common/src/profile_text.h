// The walk over a profile's text that every profile call shares: where the wanted section and
// key line are, so that a read copies the value and a write splices the text around them.
#pragma once
#include <cstddef>
#include <string_view>

struct ProfileSearch {
  bool SectionFound = false;
  size_t SectionEnd = 0;  // just past the section's last line, its LF included when it has one
  bool LineFound = false;
  size_t LineBegin = 0;  // the matching key line, its LF included
  size_t LineEnd = 0;
  std::string_view Value;  // without blanks at either end
};

// Finds the first key line of the first section named Section (any case) whose key equals Key
// (any key when null) and whose value contains Filter (any case; every value when null).
ProfileSearch SearchProfile(std::string_view Text, std::string_view Section, const char* Key, const char* Filter);

bool EqualNoCase(std::string_view A, std::string_view B);
