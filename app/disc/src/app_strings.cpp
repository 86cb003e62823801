/*
 * Loads the application's texts from the resource module set by SetAppStringModule and fills their
 * placeholders with texts or numbers. The fillers load through AppString, so a missing string
 * gives an empty result.
 */
#include "disc/app_strings.h"

#include <atomic>
#include <string>

namespace disc {
namespace {

constexpr int kStringLimit = 1024;
std::atomic<HINSTANCE> gStringModule{nullptr};

}  // namespace

void SetAppStringModule(HINSTANCE Module) { gStringModule = Module; }

std::string AppString(UINT Id) {
  char text[kStringLimit];
  const int length = LoadStringA(gStringModule.load(), Id, text, sizeof text);
  // LoadStringA answers the length without the terminator, 0 on failure; longer texts are cut to
  // 1023 characters.
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

namespace {

// Filled by hand rather than by printf: the text comes from a library, not from this code. Each
// "%s" or "%c" takes Next()'s text.
template <typename NextText>
std::string FillTexts(const std::string& Format, NextText Next) {
  std::string out;
  for (size_t i = 0; i < Format.size(); ++i) {
    if (Format[i] == '%' && i + 1 < Format.size() && (Format[i + 1] == 's' || Format[i + 1] == 'c')) {
      // The inserted text is not scanned again, so a "%s" within a file name stays as it is.
      out += Next();
      ++i;
    } else if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += Format[i];
    }
  }
  return out;
}

}  // namespace

std::string AppStringWith(UINT Id, const std::string& Argument) {
  return FillTexts(AppString(Id), [&] { return Argument; });
}

std::string AppStringWithTexts(UINT Id, std::initializer_list<std::string> Texts) {
  const std::string* next = Texts.begin();
  // Placeholders beyond the last text become empty.
  return FillTexts(AppString(Id), [&] { return next != Texts.end() ? *next++ : std::string(); });
}

std::string FillText(UINT Id, std::initializer_list<long long> Numbers) {
  const std::string format = AppString(Id);
  const long long* next = Numbers.begin();
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    const char directive = format[i] == '%' && i + 1 < format.size() ? format[i + 1] : 0;
    // Once the numbers run out, a placeholder stays as written: "%d of %u" with only 3 gives "3 of
    // %u".
    if ((directive == 'd' || directive == 'u') && next != Numbers.end()) {
      out += std::to_string(*next++);
      ++i;
    } else if (directive == '%') {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace disc
