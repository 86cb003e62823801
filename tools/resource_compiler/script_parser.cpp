// The statement loop of a resource script and the helpers its statement readers share.
#include "script_parser.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace rc {

namespace {

// Defines may refer to defines; a chain this deep is taken for a loop.
constexpr int kMaxDefinitionDepth = 32;
constexpr uint32_t kLargestWord = 0xFFFF;

// Key stores textual names in capitals, so that "Main" and "MAIN" count as the same resource. The
// cast to unsigned char is needed because toupper is undefined for negative values other than EOF.
std::string Upper(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Text;
}

std::string Describe(const Token& T) {
  switch (T.Kind) {
    case Token::Kind::End: return "the end of the script";
    case Token::Kind::Name: return "'" + T.Text + "'";
    case Token::Kind::Number: return "the number " + std::to_string(T.Value);
    case Token::Kind::String: return "a string";
    case Token::Kind::Punct: return "'" + T.Text + "'";
  }
  return "";
}

// The statements that start with the resource's name, by their keyword.
struct Statement {
  const char* Keyword;
  void (*Read)(ScriptParser&, const ResourceKey&, const SourcePlace&);
};
// ParseAll looks the keyword up here and also builds its list of known kinds from these rows.
// Readers with other parameters are wrapped in lambdas without captures, which convert to the
// plain function pointer. VERSIONINFO drops the name, though the script must still give one.
const Statement kStatements[] = {
    {"DIALOGEX", DialogStatement},
    {"MENU", [](ScriptParser& P, const ResourceKey& K, const SourcePlace& At) { MenuStatement(P, K, At, false); }},
    {"MENUEX", [](ScriptParser& P, const ResourceKey& K, const SourcePlace& At) { MenuStatement(P, K, At, true); }},
    {"ACCELERATORS", AcceleratorsStatement},
    {"BITMAP", [](ScriptParser& P, const ResourceKey& K, const SourcePlace& At) { ImageStatement(P, K, At, RT_BITMAP); }},
    {"ICON", [](ScriptParser& P, const ResourceKey& K, const SourcePlace& At) { ImageStatement(P, K, At, RT_ICON); }},
    {"ANIMATION", AnimationStatement},
    {"VERSIONINFO", [](ScriptParser& P, const ResourceKey&, const SourcePlace& At) { VersionStatement(P, At); }},
};

}  // namespace

// Reader must outlive the parser, which keeps a reference to it and a cursor into its token list.
ScriptParser::ScriptParser(const TokenReader& Reader, const std::string& ScriptFolder,
                           std::vector<std::string> ImageFolders)
    : Reader_(Reader), Cursor_{&Reader.Tokens()}, ScriptFolder_(ScriptFolder), ImageFolders_(std::move(ImageFolders)) {
  // The list starts with the files the reader went through; FindImage appends each image it finds.
  Result_.Dependencies = Reader.FilesRead();
}

void ScriptParser::ParseAll() {
  std::map<uint16_t, std::pair<std::string, SourcePlace>> strings;
  while (Peek().Kind != Token::Kind::End) {
    // STRINGTABLE has no name before it, so it is tested before Key, which would otherwise read
    // the word as a resource name. Its strings only gather in the map until the loop is over.
    if (TakeKeyword("STRINGTABLE")) {
      StringTableStatement(*this, &strings);
      continue;
    }
    const SourcePlace place = Peek().Place;
    const ResourceKey name = Key("a resource name or STRINGTABLE");
    const Token kind = Next();
    if (kind.Kind != Token::Kind::Name) Fail(kind.Place, "expected the kind of resource, found " + Describe(kind));
    const auto statement = std::find_if(std::begin(kStatements), std::end(kStatements), [&](const Statement& S) {
      return strcasecmp(S.Keyword, kind.Text.c_str()) == 0;
    });
    if (statement == std::end(kStatements)) {
      std::string known;
      for (const Statement& s : kStatements) known += std::string(s.Keyword) + ", ";
      Fail(kind.Place, "unknown kind of resource '" + kind.Text + "' (" + known + "or STRINGTABLE)");
    }
    statement->Read(*this, name, place);
  }
  AddStringBlocks(*this, strings);
}

bool ScriptParser::AtKeyword(const char* Keyword) const {
  return Peek().Kind == Token::Kind::Name && strcasecmp(Peek().Text.c_str(), Keyword) == 0;
}

bool ScriptParser::TakeKeyword(const char* Keyword) {
  // Nothing is consumed unless the word matches, so callers can try one keyword after another at
  // the same token.
  if (!AtKeyword(Keyword)) return false;
  Next();
  return true;
}

bool ScriptParser::AtPunct(char C) const { return Peek().Kind == Token::Kind::Punct && Peek().Text[0] == C; }

bool ScriptParser::TakePunct(char C) {
  if (!AtPunct(C)) return false;
  Next();
  return true;
}

void ScriptParser::ExpectPunct(char C, const char* What) {
  if (!TakePunct(C)) Fail(std::string("expected '") + C + "' " + What + ", found " + Describe(Peek()));
}

std::string ScriptParser::ExpectString(const char* What) {
  if (Peek().Kind != Token::Kind::String) Fail(std::string("expected ") + What + " in quotes, found " + Describe(Peek()));
  return Next().Text;
}

uint32_t ScriptParser::Number(const char* What) { return Expression(Cursor_, 0, What); }

uint16_t ScriptParser::Word(const char* What) {
  const SourcePlace place = Peek().Place;
  const uint32_t value = Number(What);
  const int32_t signedValue = static_cast<int32_t>(value);
  // Negative numbers arrive as large unsigned ones, so a value above 0xFFFF still passes if it is
  // -32768 to -1 when read as signed. -1 is 0xFFFFFFFF and becomes 0xFFFF, while 70000 fails.
  if (value > kLargestWord && (signedValue < -32768 || signedValue >= 0))
    Fail(place, std::string(What) + " " + std::to_string(signedValue) + " does not fit 16 bits");
  return static_cast<uint16_t>(value);
}

int16_t ScriptParser::Coordinate(const char* What) {
  const SourcePlace place = Peek().Place;
  const int32_t value = static_cast<int32_t>(Number(What));
  // The range is that of a signed field, so 40000 fails here although Word takes it.
  if (value < -32768 || value > 32767) Fail(place, std::string(What) + " " + std::to_string(value) + " is out of range");
  return static_cast<int16_t>(value);
}

// Added and removed bits are gathered apart and applied at the end, so a NOT wins wherever it
// stands in the list. With a Default of 5, "NOT 1 | 8" gives (5 | 8) & ~1, which is 12.
uint32_t ScriptParser::Style(uint32_t Default, const char* What) {
  uint32_t added = 0, removed = 0;
  do {
    const bool remove = TakeKeyword("NOT");
    // An item is an expression without '|', which joins the items.
    uint32_t value = Operand(Cursor_, 0, What);
    for (;;) {
      if (TakePunct('+')) value += Operand(Cursor_, 0, What);
      else if (TakePunct('-')) value -= Operand(Cursor_, 0, What);
      else if (TakePunct('&')) value &= Operand(Cursor_, 0, What);
      else break;
    }
    (remove ? removed : added) |= value;
  } while (TakePunct('|'));
  return (Default | added) & ~removed;
}

// Operators are applied strictly from left to right, without C's precedence: "1 | 1 + 1" is (1 |
// 1) + 1 = 2, not 3. The first token that is no operator ends the expression and is left for the
// caller.
uint32_t ScriptParser::Expression(TokenCursor& At, int Depth, const char* What) {
  uint32_t value = Operand(At, Depth, What);
  for (;;) {
    const Token& t = At.Peek();
    if (t.Kind != Token::Kind::Punct || std::string("|&+-").find(t.Text[0]) == std::string::npos) return value;
    const char op = At.Next().Text[0];
    const uint32_t right = Operand(At, Depth, What);
    switch (op) {
      case '|': value |= right; break;
      case '&': value &= right; break;
      case '+': value += right; break;
      default: value -= right; break;
    }
  }
}

uint32_t ScriptParser::Operand(TokenCursor& At, int Depth, const char* What) {
  const Token t = At.Next();
  switch (t.Kind) {
    case Token::Kind::Number: return t.Value;
    case Token::Kind::Name: {
      if (strcasecmp(t.Text.c_str(), "NOT") == 0) Fail(t.Place, std::string("NOT is only for styles, not ") + What);
      uint32_t value = 0;
      if (!ValueOfName(t.Text, Depth, &value, t.Place)) Fail(t.Place, "'" + t.Text + "' is not defined (" + What + ")");
      return value;
    }
    case Token::Kind::Punct:
      // A sign binds to the next operand alone, so "-2 + 5" is 3. Unsigned arithmetic wraps, which
      // makes -1 come out as 0xFFFFFFFF.
      if (t.Text[0] == '-') return 0u - Operand(At, Depth, What);
      if (t.Text[0] == '~') return ~Operand(At, Depth, What);
      if (t.Text[0] == '(') {
        const uint32_t value = Expression(At, Depth, What);
        const Token close = At.Next();
        if (close.Kind != Token::Kind::Punct || close.Text[0] != ')') Fail(close.Place, "expected ')'");
        return value;
      }
      break;
    default: break;
  }
  Fail(t.Place, std::string("expected ") + What + ", found " + Describe(t));
}

// Works a name out when it is used, by evaluating its definition's tokens one level deeper. The
// script's definitions are searched before the built-in names and so hide them. Returns false,
// without failing, for a name that neither knows, since Key takes such a name as text.
bool ScriptParser::ValueOfName(const std::string& Name, int Depth, uint32_t* Value, const SourcePlace& Place) {
  const auto& definitions = Reader_.Definitions();
  const auto defined = definitions.find(Name);
  if (defined == definitions.end()) return BuiltInValue(Name, Value);
  // A loop is reported where the script used the name that leads into it.
  if (Depth == 0) Used_ = {Name, Place};
  if (Depth >= kMaxDefinitionDepth) Fail(Used_.second, "'" + Used_.first + "' is defined through itself");
  std::vector<Token> tokens = defined->second.Value;
  if (tokens.empty()) Fail(Place, "'" + Name + "' is defined without a value");
  // A TokenCursor relies on a closing End token, so one is added to this copy. It carries the
  // definition's place, where a value that breaks off early is then reported.
  tokens.push_back({Token::Kind::End, "", 0, defined->second.Place});
  TokenCursor at{&tokens};
  *Value = Expression(at, Depth + 1, ("the value of " + Name).c_str());
  // Tokens left over, as in a definition of "1 2", mean that the value is more than one
  // expression.
  if (at.Peek().Kind != Token::Kind::End) Fail(defined->second.Place, "'" + Name + "' is not defined as a number");
  return true;
}

ResourceKey ScriptParser::Key(const char* What) {
  const Token t = Peek();
  uint32_t value = 0;
  // The lookup does not move the main cursor. An unknown name is taken as text, while a known one
  // falls through to Number, which reads it again as the start of a whole expression, so a defined
  // name followed by "+ 1" works too.
  if (t.Kind == Token::Kind::Name && !ValueOfName(t.Text, 0, &value, t.Place)) {
    Next();
    return {false, 0, Upper(t.Text)};
  }
  if (t.Kind == Token::Kind::String) {
    Next();
    if (t.Text.empty()) Fail(t.Place, std::string("empty text as ") + What);
    return {false, 0, Upper(t.Text)};
  }
  value = Number(What);
  if (value == 0 || value > kLargestWord) Fail(t.Place, std::string(What) + " must be a number from 1 to 65535");
  return {true, static_cast<uint16_t>(value), ""};
}

void ScriptParser::ExpectBegin(const char* What) {
  if (!TakeKeyword("BEGIN") && !TakePunct('{'))
    Fail(std::string("expected BEGIN ") + What + ", found " + Describe(Peek()));
}

bool ScriptParser::TakeEnd() {
  // Readers loop until TakeEnd returns true, so a script that ends inside a block has to fail
  // here.
  if (Peek().Kind == Token::Kind::End) Fail("block not closed: END missing at the end of the script");
  return TakeKeyword("END") || TakePunct('}');
}

std::string ScriptParser::FindImage(const std::string& Name, const SourcePlace& Place) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The script's folder comes first, then the image folders in the order given, and the first
  // regular file wins. An absolute Name replaces the folder it is joined to.
  std::vector<fs::path> places{fs::path(ScriptFolder_) / Name};
  for (const std::string& folder : ImageFolders_) places.push_back(fs::path(folder) / Name);
  for (const fs::path& path : places) {
    if (fs::is_regular_file(path, ec)) {
      Result_.Dependencies.push_back(path.string());
      return path.string();
    }
  }
  Fail(Place, "image file '" + Name + "' not found beside the script or in the image folders");
}

void ScriptParser::AddResource(ResourceKey Type, ResourceKey Name, std::vector<uint8_t> Bytes, const SourcePlace& Place) {
  // Two resources may share a name if their types differ; only a match of both keys is a
  // duplicate.
  for (const CompiledResource& r : Result_.Resources) {
    if (r.Type == Type && r.Name == Name) {
      Fail(Place, "resource " + (Name.IsNumber ? std::to_string(Name.Number) : Name.Text) +
                      " is defined twice for its kind");
    }
  }
  Result_.Resources.push_back({std::move(Type), std::move(Name), std::move(Bytes)});
}

void ScriptParser::Fail(const std::string& Message) const { Fail(Peek().Place, Message); }

// Every Fail ends in this throw. Being noreturn, it lets Operand and FindImage end without a
// return value.
void ScriptParser::Fail(const SourcePlace& Place, const std::string& Message) const { throw ScriptError(Place, Message); }

CompiledScript CompileScript(const std::string& ScriptPath, const std::vector<std::string>& ImageFolders) {
  TokenReader reader(ScriptPath);
  ScriptParser parser(reader, std::filesystem::path(ScriptPath).parent_path().string(), ImageFolders);
  parser.ParseAll();
  // Result() returns a reference, so without the move all resource bytes would be copied. The
  // parser is not used again after this.
  return std::move(parser.Result());
}

}  // namespace rc
