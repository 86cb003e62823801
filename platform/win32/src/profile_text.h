// The text of a profile (INI) file: sections in brackets, "key=value" lines, comments after ';'.
// Names compare ignoring case; blanks around names and values do not count. Reading never
// fails on odd lines (they are skipped); writing changes only the lines it must.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace win32 {

class ProfileText {
 public:
  explicit ProfileText(const std::string& Text);
  std::string Text() const;

  std::vector<std::string> Sections() const;
  // The keys of a section, in file order; empty when there is none.
  std::vector<std::string> Keys(const std::string& Section) const;
  // A value as written, blanks and one pair of enclosing quotes taken off.
  std::optional<std::string> Value(const std::string& Section, const std::string& Key) const;

  // Sets the key, adding it (and its section) at the end where missing.
  void Set(const std::string& Section, const std::string& Key, const std::string& Value);
  void RemoveKey(const std::string& Section, const std::string& Key);
  void RemoveSection(const std::string& Section);

 private:
  struct Line {
    std::string Raw;
    std::string Section;  // the section the line opens ("" for other lines)
    std::string Key;      // a key line's key ("" for other lines)
  };
  // The line that opens Section, or npos.
  size_t SectionLine(const std::string& Section) const;
  // The line after Section's last line.
  size_t SectionEnd(size_t Opening) const;
  size_t KeyLine(const std::string& Section, const std::string& Key) const;

  std::vector<Line> Lines_;
  std::string Newline_ = "\r\n";
};

}  // namespace win32
