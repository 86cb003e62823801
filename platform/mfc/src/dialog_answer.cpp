/*
 * Turns one line of scripted text into a button command and an ordered list of control values. A
 * single cursor moves left to right, over the button word first and then over id=value pairs until
 * the text ends. The result is built in a local and handed over only at the end, so a failed parse
 * leaves the caller's object untouched.
 */
#include "dialog_answer.h"

#include <strings.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace mfc {
namespace {

// Command ids are the low word of WM_COMMAND's wParam.
constexpr long kMaxCommandId = 0xFFFF;

struct ButtonName {
  const char* Name;
  int Id;
};
const ButtonName kButtonNames[] = {{"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
                                   {"ignore", IDIGNORE}, {"yes", IDYES},     {"no", IDNO},       {"close", IDCLOSE}};

// A command or control id: a whole number 1..0xFFFF; 0 when it is none.
int IdOf(const std::string& Text) {
  // Digits only: strtol alone would also take a sign, leading blanks or trailing text.
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos) return 0;
  errno = 0;
  const long n = std::strtol(Text.c_str(), nullptr, 10);
  return errno == 0 && n >= 1 && n <= kMaxCommandId ? static_cast<int>(n) : 0;
}

int ButtonOf(const std::string& Word) {
  for (const ButtonName& b : kButtonNames)
    if (strcasecmp(b.Name, Word.c_str()) == 0) return b.Id;
  // A word that is no button name may still be a number, so "1004" clicks the button with that id.
  return IdOf(Word);
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ParseDialogAnswer(const std::string& Text, DialogAnswer* Out) {
  DialogAnswer answer;
  size_t at = 0;
  auto skipSpaces = [&] {
    while (at < Text.size() && IsSpace(Text[at])) ++at;
  };
  skipSpaces();
  const size_t buttonEnd = std::min(Text.find_first_of(" \t", at), Text.size());
  answer.Command = ButtonOf(Text.substr(at, buttonEnd - at));
  if (!answer.Command) return false;
  at = buttonEnd;
  for (skipSpaces(); at < Text.size(); skipSpaces()) {
    const size_t equals = Text.find('=', at);
    if (equals == std::string::npos) return false;
    // The id must touch its equals sign: in "1004 =1" the piece is "1004 ", which IdOf refuses.
    const int control = IdOf(Text.substr(at, equals - at));
    if (!control) return false;
    at = equals + 1;
    std::string value;
    if (at < Text.size() && Text[at] == '"') {
      const size_t close = Text.find('"', at + 1);
      if (close == std::string::npos) return false;
      // There is no escape for a quote inside a quoted value; the next quote ends it.
      value = Text.substr(at + 1, close - at - 1);
      at = close + 1;
      // A blank or the end must follow the closing quote, so 5="a"b is refused.
      if (at < Text.size() && !IsSpace(Text[at])) return false;
    } else {
      const size_t end = std::min(Text.find_first_of(" \t", at), Text.size());
      value = Text.substr(at, end - at);
      if (value.find('"') != std::string::npos) return false;
      at = end;
    }
    answer.Values.emplace_back(control, std::move(value));
  }
  *Out = std::move(answer);
  return true;
}

}  // namespace mfc
