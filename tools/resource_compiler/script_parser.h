// The statements of a resource script, read token by token. Each kind of resource has its own
// statement reader (dialog_statement.cpp and the others beside it); they share this parser's
// helpers for keywords, texts, numbers, styles and blocks.
#pragma once
#include <win32/resource_api.h>

#include <map>
#include <string>
#include <vector>

#include "compiled_script.h"
#include "script_tokens.h"

namespace rc {

// Where the reading is in a list of tokens ended by a Kind::End token.
struct TokenCursor {
  const std::vector<Token>* Tokens;
  size_t At = 0;
  const Token& Peek() const { return (*Tokens)[At]; }
  Token Next() { return At + 1 < Tokens->size() ? (*Tokens)[At++] : (*Tokens)[At]; }
};

class ScriptParser {
 public:
  ScriptParser(const TokenReader& Reader, const std::string& ScriptFolder, std::vector<std::string> ImageFolders);

  // Reads every statement into Result().
  void ParseAll();
  CompiledScript& Result() { return Result_; }

  // Helpers for the statement readers. Keywords match ignoring case.
  const Token& Peek() const { return Cursor_.Peek(); }
  Token Next() { return Cursor_.Next(); }
  bool AtKeyword(const char* Keyword) const;
  bool TakeKeyword(const char* Keyword);
  bool AtPunct(char C) const;
  bool TakePunct(char C);
  void ExpectPunct(char C, const char* What);
  void ExpectComma(const char* What) { ExpectPunct(',', What); }
  std::string ExpectString(const char* What);
  // A numeric expression: numbers, defined and built-in names, ( ), unary - and ~, and + - & |.
  uint32_t Number(const char* What);
  // A number that must fit a 16-bit field (signed fields take -32768 too).
  uint16_t Word(const char* What);
  int16_t Coordinate(const char* What);
  // A style: Default with the named bits added, and those written "NOT x" taken away.
  uint32_t Style(uint32_t Default, const char* What);
  // A resource name: a number, a defined name's value, or else the name itself as a text.
  ResourceKey Key(const char* What);
  // BEGIN or {, and END or }.
  void ExpectBegin(const char* What);
  bool TakeEnd();

  // An image file named in the script: beside it, else in the image folders.
  std::string FindImage(const std::string& Name, const SourcePlace& Place);
  void AddResource(ResourceKey Type, ResourceKey Name, std::vector<uint8_t> Bytes, const SourcePlace& Place);
  bool HasVersion() const { return !Result_.VersionSection.empty(); }

  [[noreturn]] void Fail(const std::string& Message) const;
  [[noreturn]] void Fail(const SourcePlace& Place, const std::string& Message) const;

 private:
  uint32_t Expression(TokenCursor& At, int Depth, const char* What);
  uint32_t Operand(TokenCursor& At, int Depth, const char* What);
  bool ValueOfName(const std::string& Name, int Depth, uint32_t* Value, const SourcePlace& Place);

  const TokenReader& Reader_;
  TokenCursor Cursor_;
  std::string ScriptFolder_;
  std::vector<std::string> ImageFolders_;
  CompiledScript Result_;
  std::pair<std::string, SourcePlace> Used_;  // the name a value is being worked out for
};

// The statement readers: each is called after the resource's name and keyword.
void DialogStatement(ScriptParser& Parser, const ResourceKey& Name, const SourcePlace& Place);
void MenuStatement(ScriptParser& Parser, const ResourceKey& Name, const SourcePlace& Place, bool Extended);
void AcceleratorsStatement(ScriptParser& Parser, const ResourceKey& Name, const SourcePlace& Place);
void StringTableStatement(ScriptParser& Parser, std::map<uint16_t, std::pair<std::string, SourcePlace>>* Strings);
void VersionStatement(ScriptParser& Parser, const SourcePlace& Place);
void ImageStatement(ScriptParser& Parser, const ResourceKey& Name, const SourcePlace& Place, LPCSTR Type);
void AnimationStatement(ScriptParser& Parser, const ResourceKey& Name, const SourcePlace& Place);
// The string blocks of all STRINGTABLE statements, added once the script is read.
void AddStringBlocks(ScriptParser& Parser, const std::map<uint16_t, std::pair<std::string, SourcePlace>>& Strings);

// The key of a resource type (RT_*).
inline ResourceKey TypeKey(LPCSTR Type) {
  if (IS_INTRESOURCE(Type)) return {true, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Type)), ""};
  return {false, 0, Type};
}

// The value of a name the system defines (styles, ids, keys), or false.
bool BuiltInValue(const std::string& Name, uint32_t* Value);

}  // namespace rc
