/*
 * Parses profile text into a list of lines, each tagged with the section it opens or the key it
 * holds, and edits that list in place. Lookups go through SectionLine, then SectionEnd or KeyLine,
 * and yield indexes into Lines_, which an insertion or erasure makes stale. Text() joins the raw
 * lines again, so comments and odd lines survive an edit elsewhere. Keys above the first section
 * header belong to no section and are not found.
 */
#include "profile_text.h"

#include <strings.h>

namespace win32 {
namespace {

constexpr char kBlanks[] = " \t\r";

std::string Trimmed(const std::string& S) {
  const size_t first = S.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return S.substr(first, S.find_last_not_of(kBlanks) - first + 1);
}

// Whole names compare: a name read from a file may hold a NUL, which must not end it early.
bool SameName(const std::string& A, const std::string& B) {
  return A.size() == B.size() && strncasecmp(A.data(), B.data(), A.size()) == 0;
}

}  // namespace

ProfileText::ProfileText(const std::string& Text) {
  // One CRLF anywhere makes the whole text go out with CRLF; bare line feeds are kept only where
  // no CRLF occurs. Text without any break keeps the CRLF default.
  if (Text.find("\r\n") == std::string::npos && Text.find('\n') != std::string::npos) Newline_ = "\n";
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find('\n', at);
    if (end == std::string::npos) end = Text.size();
    std::string raw = Text.substr(at, end - at);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    at = end + 1;
    Line line{raw, {}, {}};
    const std::string t = Trimmed(raw);
    if (t.size() >= 2 && t.front() == '[') {
      // Text after the bracket is ignored: "[ a ] x" opens "a". A header without "]" gets the same
      // marker as "[]", so the keys below it do not fall to the section above.
      const size_t close = t.find(']');
      if (close != std::string::npos) line.Section = Trimmed(t.substr(1, close - 1));
      // A section's name is never empty: "[]" opens a section nothing can name.
      if (line.Section.empty()) line.Section = "\x01";
    } else if (!t.empty() && t.front() != ';') {
      // The first "=" splits, so "a = b=c" has key "a" and value "b=c". A line such as "=x" keeps
      // an empty key and is passed over by lookups.
      const size_t equals = t.find('=');
      if (equals != std::string::npos) line.Key = Trimmed(t.substr(0, equals));
    }
    Lines_.push_back(line);
  }
}

// Every line gets a line end, including a last one that was read without it.
std::string ProfileText::Text() const {
  std::string out;
  for (const Line& l : Lines_) out += l.Raw + Newline_;
  return out;
}

std::vector<std::string> ProfileText::Sections() const {
  std::vector<std::string> out;
  for (const Line& l : Lines_)
    if (!l.Section.empty() && l.Section != "\x01") out.push_back(l.Section);
  return out;
}

// The first section of a name wins; keys in a later duplicate stay unseen while the first exists.
size_t ProfileText::SectionLine(const std::string& Section) const {
  for (size_t i = 0; i < Lines_.size(); ++i)
    if (!Lines_[i].Section.empty() && SameName(Lines_[i].Section, Section)) return i;
  return std::string::npos;
}

size_t ProfileText::SectionEnd(size_t Opening) const {
  size_t i = Opening + 1;
  while (i < Lines_.size() && Lines_[i].Section.empty()) ++i;
  return i;
}

size_t ProfileText::KeyLine(const std::string& Section, const std::string& Key) const {
  const size_t opening = SectionLine(Section);
  if (opening == std::string::npos) return std::string::npos;
  for (size_t i = opening + 1; i < SectionEnd(opening); ++i)
    if (!Lines_[i].Key.empty() && SameName(Lines_[i].Key, Key)) return i;
  return std::string::npos;
}

std::vector<std::string> ProfileText::Keys(const std::string& Section) const {
  std::vector<std::string> out;
  const size_t opening = SectionLine(Section);
  if (opening == std::string::npos) return out;
  for (size_t i = opening + 1; i < SectionEnd(opening); ++i)
    if (!Lines_[i].Key.empty()) out.push_back(Lines_[i].Key);
  return out;
}

std::optional<std::string> ProfileText::Value(const std::string& Section, const std::string& Key) const {
  const size_t line = KeyLine(Section, Key);
  if (line == std::string::npos) return std::nullopt;
  const std::string& raw = Lines_[line].Raw;
  std::string v = Trimmed(raw.substr(raw.find('=') + 1));
  // Blanks were trimmed before the quotes come off, so those inside the quotes stay. A lone quote
  // character is shorter than two and is kept as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

void ProfileText::Set(const std::string& Section, const std::string& Key, const std::string& Value) {
  const Line line{Key + "=" + Value, {}, Key};
  const size_t existing = KeyLine(Section, Key);
  if (existing != std::string::npos) {
    Lines_[existing] = line;
    return;
  }
  size_t opening = SectionLine(Section);
  if (opening == std::string::npos) {
    Lines_.push_back({"[" + Section + "]", Section, {}});
    opening = Lines_.size() - 1;
  }
  // After the section's last key, before the blank lines that part it from the next.
  size_t at = SectionEnd(opening);
  while (at > opening + 1 && Trimmed(Lines_[at - 1].Raw).empty()) --at;
  // With lines "[a]", "x=1", "" and "[b]", SectionEnd gives 3 and the blank line moves the place
  // back to 2, right after "x=1". The loop's lower bound keeps the key below its header.
  Lines_.insert(Lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void ProfileText::RemoveKey(const std::string& Section, const std::string& Key) {
  const size_t line = KeyLine(Section, Key);
  if (line != std::string::npos) Lines_.erase(Lines_.begin() + static_cast<std::ptrdiff_t>(line));
}

void ProfileText::RemoveSection(const std::string& Section) {
  const size_t opening = SectionLine(Section);
  if (opening == std::string::npos) return;
  // Comments and blank lines up to the next header go with the section.
  Lines_.erase(Lines_.begin() + static_cast<std::ptrdiff_t>(opening),
               Lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(opening)));
}

}  // namespace win32
