// Reading a resource script into tokens.
#include "script_tokens.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rc {

namespace {

// Turns a script and the headers it includes into one flat token list in reading order, with
// #define values kept apart in a map. The constructor calls ReadFile, which hands ordinary lines
// to Tokenize and directive lines to Directive; an #include makes Directive call ReadFile again,
// so a header's tokens land where its #include stood. The three member containers are shared by
// the whole recursion, while comment state belongs to one file. Bad input ends the reading with a
// ScriptError that carries a file and line.
constexpr int kMaxIncludeDepth = 16;
// A script or header larger than this is not a script.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// The cast matters where char is signed: a UTF-8 byte above 0x7F would be negative, which the
// cctype functions do not accept.
bool NameStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
bool NamePart(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

// Whether Text is well-formed UTF-8.
bool ValidUtf8(const std::string& Text) {
  for (size_t i = 0; i < Text.size();) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    // The lead byte's top bits give the number of bytes to follow; 4 marks a byte that cannot
    // lead, such as a stray 0x80 to 0xBF.
    size_t more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    // Catches a sequence cut off by the end of the text: a lone C3 gives more = 1, and 0 + 1 >= 1
    // fails. For a one-byte character the added 1 keeps the test from firing on the last byte.
    if (more == 4 || i + more >= Text.size() + (more ? 0 : 1)) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// A number as C writes it (decimal, 0x hex, a leading 0 for octal), with an L or U suffix.
uint32_t ReadNumber(const std::string& Text, size_t* At, const SourcePlace& Place) {
  size_t i = *At;
  size_t start = i;
  while (i < Text.size() && NamePart(Text[i])) ++i;
  // The whole run of letters, digits and underscores is taken first, so 12ab is refused as one bad
  // number instead of becoming 12 and a name.
  std::string word = Text.substr(start, i - start);
  while (!word.empty() && (word.back() == 'L' || word.back() == 'l' || word.back() == 'U' || word.back() == 'u'))
    word.pop_back();
  int base = 10;
  size_t digits = 0;
  // A bare 0x is too short for this branch and falls to octal, where the x is refused; a lone 0
  // stays decimal.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    digits = 2;
  } else if (word.size() > 1 && word[0] == '0') {
    base = 8;
    digits = 1;
  }
  uint64_t value = 0;
  for (size_t k = digits; k < word.size(); ++k) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(word[k])));
    // 99 is above every base, so the one check below refuses both foreign characters and digits
    // too large for the base, such as the 8 in 08.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
    if (digit >= base) throw ScriptError(Place, "'" + Text.substr(start, i - start) + "' is not a number");
    value = value * base + digit;
    // Checked after each digit, so value is at most 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap. 0x1F goes 1, then 1 * 16 + 15 = 31.
    if (value > 0xFFFFFFFFull) throw ScriptError(Place, "number " + Text.substr(start, i - start) + " is larger than 32 bits");
  }
  *At = i;
  return static_cast<uint32_t>(value);
}

// A string from its opening quote: "" and \" are a quote; \n, \t, \r, \\ and \0 as in C.
std::string ReadString(const std::string& Text, size_t* At, const SourcePlace& Place) {
  std::string out;
  size_t i = *At + 1;
  for (;;) {
    if (i >= Text.size()) throw ScriptError(Place, "string not closed on its line");
    const char c = Text[i++];
    if (c == '"') {
      // A doubled quote is looked for before the string is ended, so "a""b" is one string holding
      // a"b, not two strings side by side.
      if (i < Text.size() && Text[i] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= Text.size()) throw ScriptError(Place, "string not closed on its line");
    switch (const char e = Text[i++]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default: throw ScriptError(Place, std::string("unknown escape \\") + e + " in a string");
    }
  }
  *At = i;
  return out;
}

}  // namespace

// InComment carries an open block comment from one call to the next: the caller passes the same
// flag for successive lines and sets it to false before the first.
std::vector<Token> Tokenize(const std::string& Text, const SourcePlace& Place, bool* InComment) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < Text.size()) {
    if (*InComment) {
      const size_t end = Text.find("*/", i);
      if (end == std::string::npos) return tokens;
      *InComment = false;
      i = end + 2;
      continue;
    }
    const char c = Text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (Text.compare(i, 2, "//") == 0) {
      break;
    } else if (Text.compare(i, 2, "/*") == 0) {
      *InComment = true;
      i += 2;
    } else if (c == '"') {
      tokens.push_back({Token::Kind::String, ReadString(Text, &i, Place), 0, Place});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      const uint32_t value = ReadNumber(Text, &i, Place);
      tokens.push_back({Token::Kind::Number, "", value, Place});
    } else if (NameStart(c)) {
      const size_t start = i;
      while (i < Text.size() && NamePart(Text[i])) ++i;
      tokens.push_back({Token::Kind::Name, Text.substr(start, i - start), 0, Place});
    } else if (std::string(",|+-&~(){}").find(c) != std::string::npos) {
      // Signs and operators stay separate tokens: -1 becomes the punctuation - and the number 1,
      // left for the reader of the tokens to combine.
      tokens.push_back({Token::Kind::Punct, std::string(1, c), 0, Place});
      ++i;
    } else {
      throw ScriptError(Place, std::string("unexpected character '") + c + "'");
    }
  }
  return tokens;
}

TokenReader::TokenReader(const std::string& ScriptPath) {
  ReadFile(ScriptPath, {}, 0);
  SourcePlace end = Tokens_.empty() ? SourcePlace{ScriptPath, 1} : Tokens_.back().Place;
  Tokens_.push_back({Token::Kind::End, "", 0, end});
}

void TokenReader::ReadFile(const std::string& Path, const SourcePlace& IncludedFrom, int Depth) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(Path, ec);
  std::ifstream file(Path, std::ios::binary);
  if (ec || !file) {
    // An empty IncludedFrom.File marks the script itself, which the constructor reads with no
    // including place; otherwise the error points at the #include line.
    if (IncludedFrom.File.empty()) throw ScriptError({Path, 0}, "cannot read the script");
    throw ScriptError(IncludedFrom, "cannot read the included file '" + Path + "'");
  }
  if (size > kMaxFileSize) throw ScriptError({Path, 0}, "file larger than a script can be");
  // Listed before its lines are read, so a file comes ahead of the headers it includes; one
  // included twice is read and listed twice.
  FilesRead_.push_back(Path);
  const std::string folder = std::filesystem::path(Path).parent_path().string();
  std::string line;
  bool inComment = false;
  int commentLine = 0;
  for (int number = 1; std::getline(file, line); ++number) {
    // The file is opened as binary and getline cuts only at the newline, so lines ending in CR LF
    // still hold the CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const SourcePlace place{Path, number};
    if (!ValidUtf8(line)) throw ScriptError(place, "line is not UTF-8 text");
    const size_t first = line.find_first_not_of(" \t");
    // A # counts only as the first character after blanks and outside a block comment; elsewhere
    // Tokenize refuses it unless it is in a string or comment.
    if (!inComment && first != std::string::npos && line[first] == '#') {
      Directive(line.substr(first + 1), place, folder, Depth);
      continue;
    }
    const bool wasInComment = inComment;
    for (Token& token : Tokenize(line, place, &inComment)) Tokens_.push_back(std::move(token));
    if (inComment && !wasInComment) commentLine = number;
  }
  // The flag is local to this call, so a comment opened in a header cannot run on into the file
  // that includes it.
  if (inComment) throw ScriptError({Path, commentLine}, "comment not closed at the end of the file");
}

void TokenReader::Directive(const std::string& Line, const SourcePlace& Place, const std::string& Folder, int Depth) {
  bool inComment = false;
  std::vector<Token> words = Tokenize(Line, Place, &inComment);
  if (words.empty() || words[0].Kind != Token::Kind::Name) throw ScriptError(Place, "directive without a name");
  if (words[0].Text == "include") {
    // The count includes the directive's own name, so exactly one string may follow; an
    // angle-bracket name already fails in Tokenize.
    if (words.size() != 2 || words[1].Kind != Token::Kind::String)
      throw ScriptError(Place, "#include takes one quoted file name");
    // The script is at depth 0 and headers may reach depth 16. This limit is what stops a file
    // that includes itself, since no check is made for files already read.
    if (Depth + 1 > kMaxIncludeDepth) throw ScriptError(Place, "#include nested too deep (an include loop?)");
    // Joining to an empty folder leaves the name as written, and an absolute name replaces the
    // folder.
    ReadFile((std::filesystem::path(Folder) / words[1].Text).string(), Place, Depth + 1);
    return;
  }
  if (words[0].Text == "define") {
    if (words.size() < 2 || words[1].Kind != Token::Kind::Name) throw ScriptError(Place, "#define needs a name");
    const std::string& name = words[1].Text;
    // One lookup both finds an earlier definition and makes room for a new one. A repeated name is
    // an error even with the same value, so a header with a #define cannot be included twice.
    auto [known, added] = Definitions_.try_emplace(name);
    if (!added) {
      throw ScriptError(Place, "'" + name + "' is defined again (first at " + known->second.Place.File + "(" +
                                   std::to_string(known->second.Place.Line) + "))");
    }
    // The value is kept as unexpanded tokens: #define ID 5 stores the single number 5, and a
    // #define with only a name stores an empty list.
    known->second.Value.assign(words.begin() + 2, words.end());
    known->second.Place = Place;
    return;
  }
  throw ScriptError(Place, "unsupported directive #" + words[0].Text + " (only #include and #define are read)");
}

}  // namespace rc
