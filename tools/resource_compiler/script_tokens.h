// The tokens of a resource script, with the preprocessing the scripts use: comments, quoted
// #include of id headers and #define of names. Scripts are UTF-8 text.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script_error.h"

namespace rc {

struct Token {
  enum class Kind { End, Name, Number, String, Punct } Kind = Kind::End;
  std::string Text;  // a name, a string's UTF-8 contents, or the punctuation character
  uint32_t Value = 0;  // a number's value, cut to 32 bits
  SourcePlace Place;
};

// A name #define gave, with the tokens of its value and where it was defined.
struct Definition {
  std::vector<Token> Value;
  SourcePlace Place;
};

class TokenReader {
 public:
  // Reads the script and every header it includes; a file is looked for beside the file that
  // includes it.
  explicit TokenReader(const std::string& ScriptPath);

  // The script's tokens, ended by one of Kind::End.
  const std::vector<Token>& Tokens() const { return Tokens_; }
  const std::map<std::string, Definition>& Definitions() const { return Definitions_; }
  // Every file read, for the build's dependency list.
  const std::vector<std::string>& FilesRead() const { return FilesRead_; }

 private:
  void ReadFile(const std::string& Path, const SourcePlace& IncludedFrom, int Depth);
  void Directive(const std::string& Line, const SourcePlace& Place, const std::string& Folder, int Depth);

  std::vector<Token> Tokens_;
  std::map<std::string, Definition> Definitions_;
  std::vector<std::string> FilesRead_;
};

// The tokens of one line of text (no directives); a block comment left open is an error.
std::vector<Token> Tokenize(const std::string& Text, const SourcePlace& Place, bool* InComment);

}  // namespace rc
