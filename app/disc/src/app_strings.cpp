#include "disc/app_strings.h"

#include <atomic>

namespace disc {
namespace {

constexpr int kStringLimit = 1024;
std::atomic<HINSTANCE> gStringModule{nullptr};

}  // namespace

void SetAppStringModule(HINSTANCE Module) { gStringModule = Module; }

std::string AppString(UINT Id) {
  char text[kStringLimit];
  const int length = LoadStringA(gStringModule.load(), Id, text, sizeof text);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string AppStringWith(UINT Id, const std::string& Argument) {
  // Filled by hand rather than by printf: the text comes from a library, not from this code.
  const std::string format = AppString(Id);
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'c')) {
      out += Argument;
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace disc
