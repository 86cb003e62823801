// STRINGTABLE statements: id, "text" lines, gathered from all tables of the script and written
// as blocks of 16 counted UTF-16 texts; block n holds the strings 16 (n - 1) to 16 n - 1.
#include "binary_writer.h"
#include "script_parser.h"

namespace rc {

namespace {

constexpr uint32_t kStringsPerBlock = 16;
constexpr size_t kLongestString = 0xFFFF;  // characters: the count is a word

}  // namespace

void StringTableStatement(ScriptParser& P, std::map<uint16_t, std::pair<std::string, SourcePlace>>* Strings) {
  P.ExpectBegin("to open the string table");
  bool any = false;
  while (!P.TakeEnd()) {
    const SourcePlace place = P.Peek().Place;
    const uint16_t id = P.Word("a string id");
    P.TakePunct(',');
    const std::string text = P.ExpectString("the string's text");
    if (Utf16(text).size() > kLongestString) P.Fail(place, "string longer than 65535 characters");
    auto [earlier, added] = Strings->try_emplace(id, text, place);
    if (!added) {
      P.Fail(place, "string " + std::to_string(id) + " is defined twice (first at " + earlier->second.second.File + "(" +
                        std::to_string(earlier->second.second.Line) + "))");
    }
    any = true;
  }
  if (!any) P.Fail("a string table without strings");
}

void AddStringBlocks(ScriptParser& P, const std::map<uint16_t, std::pair<std::string, SourcePlace>>& Strings) {
  auto at = Strings.begin();
  while (at != Strings.end()) {
    const uint32_t block = at->first / kStringsPerBlock;
    const SourcePlace place = at->second.second;
    BinaryWriter out;
    for (uint32_t id = block * kStringsPerBlock; id < (block + 1) * kStringsPerBlock; ++id) {
      std::u16string text;
      if (at != Strings.end() && at->first == id) {
        text = Utf16(at->second.first);
        ++at;
      }
      out.Word(static_cast<uint16_t>(text.size()));
      out.Text(text, false);
    }
    P.AddResource(TypeKey(RT_STRING), {true, static_cast<uint16_t>(block + 1), ""}, out.Take(), place);
  }
}

}  // namespace rc
