// ACCELERATORS statements: "key", command [, ASCII | VIRTKEY] [, NOINVERT] [, ALT] [, SHIFT]
// [, CONTROL] lines, written as accelerator resource entries (win32/accelerator_api.h).
#include <win32/accelerator_api.h>

#include <cctype>

#include "binary_writer.h"
#include "script_parser.h"

namespace rc {

namespace {

constexpr char kControlMark = '^';
constexpr uint16_t kControlCharacterBase = '@';  // "^C" is character 3

struct Accelerator {
  uint16_t Flags = 0;
  uint16_t Key = 0;
  uint16_t Command = 0;
  SourcePlace Place;
};

// Reads one line of the table. The key comes before its options, so its value is first taken as a
// character and settled only once ASCII or VIRTKEY is known.
Accelerator ReadAccelerator(ScriptParser& P) {
  Accelerator a;
  a.Place = P.Peek().Place;
  std::string text;
  const bool isText = P.Peek().Kind == Token::Kind::String;
  if (isText) {
    text = P.Next().Text;
    // A lone "^" has size 1 and is an ordinary character key; only "^" with a second character
    // means a control character.
    const bool control = text.size() == 2 && text[0] == kControlMark;
    if (text.size() != 1 && !control) P.Fail(a.Place, "an accelerator's key is one character, or ^ and a letter");
    if (control) {
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
      if (letter < 'A' || letter > 'Z') P.Fail(a.Place, "^ is followed by a letter");
      // The letter was raised to upper case, so "^z" and "^Z" both give 90 - 64 = 26.
      a.Key = static_cast<uint16_t>(letter - kControlCharacterBase);
    } else {
      // The unsigned cast keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9,
      // not 0xFFE9.
      a.Key = static_cast<unsigned char>(text[0]);
    }
  } else {
    a.Key = P.Word("an accelerator's key");
  }
  P.ExpectComma("after the accelerator's key");
  a.Command = P.Word("an accelerator's command");
  bool ascii = false, virtualKey = false;
  while (P.TakePunct(',')) {
    if (P.TakeKeyword("ASCII")) ascii = true;
    else if (P.TakeKeyword("VIRTKEY")) virtualKey = true;
    else if (P.TakeKeyword("NOINVERT")) a.Flags |= FNOINVERT;
    else if (P.TakeKeyword("ALT")) a.Flags |= FALT;
    else if (P.TakeKeyword("SHIFT")) a.Flags |= FSHIFT;
    else if (P.TakeKeyword("CONTROL")) a.Flags |= FCONTROL;
    else P.Fail("expected ASCII, VIRTKEY, NOINVERT, ALT, SHIFT or CONTROL");
  }
  // The options come in any order, so their combinations can be judged only after the loop.
  if (ascii && virtualKey) P.Fail(a.Place, "an accelerator is either ASCII or VIRTKEY");
  if (!isText && !virtualKey) P.Fail(a.Place, "a key given by number needs VIRTKEY");
  if (virtualKey) {
    a.Flags |= FVIRTKEY;
    if (isText) {
      if (text[0] == kControlMark) P.Fail(a.Place, "^ is for ASCII keys; use CONTROL with VIRTKEY");
      // Virtual-key codes of letters equal their upper-case ASCII codes: "a" (97) is stored as 65.
      a.Key = static_cast<uint16_t>(std::toupper(a.Key));
    }
  } else if (a.Flags & (FSHIFT | FCONTROL)) {
    P.Fail(a.Place, "SHIFT and CONTROL are for VIRTKEY keys");
  }
  return a;
}

}  // namespace

void AcceleratorsStatement(ScriptParser& P, const ResourceKey& Key, const SourcePlace& Place) {
  P.ExpectBegin("to open the accelerators");
  std::vector<Accelerator> table;
  while (!P.TakeEnd()) {
    const Accelerator a = ReadAccelerator(P);
    // The command is not compared: one key with equal flags and two commands is refused, while the
    // same key with and without ALT makes two entries. The last-entry flag is not set yet and
    // cannot disturb the comparison.
    for (const Accelerator& earlier : table) {
      if (earlier.Key == a.Key && earlier.Flags == a.Flags)
        P.Fail(a.Place, "the same key is given twice (first on line " + std::to_string(earlier.Place.Line) + ")");
    }
    table.push_back(a);
  }
  if (table.empty()) P.Fail(Place, "an accelerator table without entries");
  BinaryWriter out;
  for (size_t i = 0; i < table.size(); ++i) {
    AcceleratorResourceEntry entry = {table[i].Flags, table[i].Key, table[i].Command, 0};
    // The resource stores no count; this flag on the final entry marks the end, which is why an
    // empty table is refused above.
    if (i + 1 == table.size()) entry.Flags |= kAcceleratorLastEntry;
    out.Append(&entry, sizeof entry);
  }
  P.AddResource(TypeKey(RT_ACCELERATOR), Key, out.Take(), Place);
}

}  // namespace rc
