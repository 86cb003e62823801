// The VERSIONINFO statement. Our files carry their version as an ELF section of "Key\0Value\0"
// pairs (shared/version_resource.h), from which GetFileVersionInfoA builds the block programs
// read; the statement's texts become those pairs. The fixed part's versions are taken from the
// FileVersion and ProductVersion texts (FILEVERSION and PRODUCTVERSION give them when the texts
// are missing, and must agree with them when not); the flags, OS and type are worked out from
// the file, so the statements that set them are read and left.
#include <shared/version_resource.h>
#include <strings.h>

#include "script_parser.h"

namespace rc {

namespace {

// The one translation the version block offers: U.S. English, UTF-16.
constexpr char kStringBlock[] = "040904b0";
constexpr uint32_t kLanguage = 0x0409;
constexpr uint32_t kCodePage = 1200;

struct FixedVersion {
  bool Given = false;
  uint32_t High = 0, Low = 0;
  SourcePlace Place;
};

FixedVersion ReadFixed(ScriptParser& P) {
  FixedVersion v{true, 0, 0, P.Peek().Place};
  uint16_t parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (i) P.ExpectComma("between the version's numbers");
    parts[i] = P.Word("a version number");
  }
  v.High = (uint32_t{parts[0]} << 16) | parts[1];
  v.Low = (uint32_t{parts[2]} << 16) | parts[3];
  return v;
}

void ReadStrings(ScriptParser& P, std::vector<std::pair<std::string, std::string>>* Pairs) {
  P.ExpectBegin("to open the StringFileInfo block");
  if (!P.TakeKeyword("BLOCK")) P.Fail("expected BLOCK \"040904b0\"");
  const SourcePlace place = P.Peek().Place;
  const std::string block = P.ExpectString("the translation block's name");
  if (strcasecmp(block.c_str(), kStringBlock) != 0)
    P.Fail(place, "only the U.S. English UTF-16 block \"040904b0\" is kept, not \"" + block + "\"");
  P.ExpectBegin("to open the block's values");
  while (!P.TakeEnd()) {
    const SourcePlace place = P.Peek().Place;
    if (!P.TakeKeyword("VALUE")) P.Fail("expected VALUE or END");
    const std::string key = P.ExpectString("the value's name");
    P.ExpectComma("after the value's name");
    const std::string value = P.ExpectString("the value's text");
    if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      P.Fail(place, "a version value's name must not be empty, and neither name nor text may hold \\0");
    for (const auto& pair : *Pairs)
      if (strcasecmp(pair.first.c_str(), key.c_str()) == 0) P.Fail(place, "\"" + key + "\" is given twice");
    Pairs->emplace_back(key, value);
  }
  if (!P.TakeEnd()) P.Fail("only one translation block is kept; expected END");
}

void ReadTranslation(ScriptParser& P) {
  P.ExpectBegin("to open the VarFileInfo block");
  while (!P.TakeEnd()) {
    const SourcePlace place = P.Peek().Place;
    if (!P.TakeKeyword("VALUE")) P.Fail("expected VALUE or END");
    const std::string key = P.ExpectString("the value's name");
    if (strcasecmp(key.c_str(), "Translation") != 0) P.Fail(place, "VarFileInfo holds only \"Translation\"");
    P.ExpectComma("after \"Translation\"");
    const uint32_t language = P.Number("the language");
    P.ExpectComma("after the language");
    const uint32_t codePage = P.Number("the code page");
    if (language != kLanguage || codePage != kCodePage)
      P.Fail(place, "the only translation kept is 0x409, 1200 (U.S. English, UTF-16)");
  }
}

// Adds the text of a fixed version given without one, or checks that the two agree.
void MatchFixed(ScriptParser& P, const FixedVersion& Fixed, const char* Key,
                std::vector<std::pair<std::string, std::string>>* Pairs) {
  if (!Fixed.Given) return;
  for (const auto& [key, value] : *Pairs) {
    if (strcasecmp(key.c_str(), Key) != 0) continue;
    uint32_t high = 0, low = 0;
    version_resource::SplitVersionText(value.c_str(), &high, &low);
    if (high != Fixed.High || low != Fixed.Low)
      P.Fail(Fixed.Place, std::string("the numbers differ from the ") + Key + " text \"" + value + "\"");
    return;
  }
  Pairs->emplace_back(Key, std::to_string(Fixed.High >> 16) + "." + std::to_string(Fixed.High & 0xFFFF) + "." +
                               std::to_string(Fixed.Low >> 16) + "." + std::to_string(Fixed.Low & 0xFFFF));
}

}  // namespace

void VersionStatement(ScriptParser& P, const SourcePlace& Place) {
  if (P.HasVersion()) P.Fail(Place, "a second VERSIONINFO (a file has one version)");
  FixedVersion file, product;
  for (;;) {
    if (P.TakeKeyword("FILEVERSION")) {
      file = ReadFixed(P);
    } else if (P.TakeKeyword("PRODUCTVERSION")) {
      product = ReadFixed(P);
    } else if (P.TakeKeyword("FILEFLAGSMASK") || P.TakeKeyword("FILEFLAGS") || P.TakeKeyword("FILEOS") ||
               P.TakeKeyword("FILETYPE") || P.TakeKeyword("FILESUBTYPE")) {
      P.Number("the value");
    } else {
      break;
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  P.ExpectBegin("to open the version's blocks");
  while (!P.TakeEnd()) {
    if (!P.TakeKeyword("BLOCK")) P.Fail("expected BLOCK \"StringFileInfo\", BLOCK \"VarFileInfo\" or END");
    const std::string name = P.ExpectString("the block's name");
    if (strcasecmp(name.c_str(), "StringFileInfo") == 0) ReadStrings(P, &pairs);
    else if (strcasecmp(name.c_str(), "VarFileInfo") == 0) ReadTranslation(P);
    else P.Fail("unknown block \"" + name + "\" (StringFileInfo or VarFileInfo)");
  }
  MatchFixed(P, file, "FileVersion", &pairs);
  MatchFixed(P, product, "ProductVersion", &pairs);

  std::vector<uint8_t>& section = P.Result().VersionSection;
  section.assign(version_resource::kMagic, version_resource::kMagic + version_resource::kMagicSize);
  for (const auto& [key, value] : pairs) {
    section.insert(section.end(), key.begin(), key.end());
    section.push_back(0);
    section.insert(section.end(), value.begin(), value.end());
    section.push_back(0);
  }
  section.push_back(0);
  if (section.size() > version_resource::kMaxSectionSize)
    P.Fail(Place, "the version texts take more than " + std::to_string(version_resource::kMaxSectionSize) + " bytes");
}

}  // namespace rc
